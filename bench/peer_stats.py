#!/usr/bin/env python3
"""What a physicist would otherwise write: read each image with pydicom and compute the disc
means and standard deviations of a ROI definition file with numpy."""
import csv
import sys

import numpy as np
import pydicom


def rois(path):
    with open(path, newline="") as f:
        return [{k: float(v) for k, v in row.items()} for row in csv.DictReader(f)]


def main():
    definition, images = sys.argv[1], sys.argv[2:]
    circles = rois(definition)
    for name in images:
        ds = pydicom.dcmread(name)
        pixels = ds.pixel_array.astype(np.float64)
        spacing = float(ds.ImagerPixelSpacing[0])
        rows, cols = pixels.shape
        for c in circles:
            cx = int(c["x"] * 10 / spacing + cols / 2)
            cy = int(c["y"] * 10 / spacing)
            r = c["radius"] * 10 / spacing
            y0, y1 = max(0, int(cy - r)), min(rows - 1, int(cy + r))
            x0, x1 = max(0, int(cx - r)), min(cols - 1, int(cx + r))
            yy, xx = np.mgrid[y0:y1 + 1, x0:x1 + 1]
            disc = pixels[y0:y1 + 1, x0:x1 + 1][(yy - cy) ** 2 + (xx - cx) ** 2 <= r * r]
            print(f"{name};{int(c['ROI'])};{disc.mean():.2f};{disc.std():.2f}")


if __name__ == "__main__":
    main()
