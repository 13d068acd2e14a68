#!/usr/bin/env python3
"""What a physicist would otherwise write: read each image with pydicom and compute the disc
statistics of a ROI definition file with numpy, on the image as Falvane measures it (turned a
quarter turn counter-clockwise when it is a portrait image that the orientation rules turn, with
the same placement rules), so that its numbers can be checked against Falvane's export.

Prints one line per ROI: file;ROI;mean;standard deviation;SNR (two decimals, decimal comma)."""
import csv
import sys

import numpy as np
import pydicom


def rois(path):
    with open(path, newline="") as f:
        return [{k.strip(): float(v) for k, v in row.items()} for row in csv.DictReader(f)]


def measured_image(ds):
    """The samples the program measures, indexed [y][x]: VTK's rows run bottom-up, and a portrait
    image turned counter-clockwise becomes its transpose, one row and one column of zeros wider."""
    pixels = ds.pixel_array.astype(np.float64)
    rows, cols = pixels.shape
    laterality = str(ds.get("ImageLaterality", "")).strip()
    orientation = "\\".join(ds.get("PatientOrientation", [])) if "PatientOrientation" in ds else ""
    if orientation or laterality != "L" or str(ds.get("Laterality", "")).strip():
        raise SystemExit("peer_stats.py handles the benchmark's images only (turned by their size)")
    if rows <= cols:
        return pixels[::-1, :]
    turned = np.zeros((cols + 1, rows + 1))
    turned[:cols, :rows] = pixels.T
    return turned


def main():
    definition, images = sys.argv[1], sys.argv[2:]
    circles = rois(definition)
    for name in images:
        ds = pydicom.dcmread(name)
        image = measured_image(ds)
        rows, cols = float(ds.Rows), float(ds.Columns)
        spacing0 = float(np.float32(ds.ImagerPixelSpacing[0]))
        spacing1 = float(np.float32(ds.ImagerPixelSpacing[1]))
        width_cm = float(np.float32(np.float32(cols) * np.float32(spacing0)) / np.float32(10))
        height_cm = float(np.float32(np.float32(rows) * np.float32(spacing1)) / np.float32(10))
        portrait = height_cm > width_cm
        n, half, m = (rows, rows * 0.5, cols) if portrait else (cols, cols * 0.5, rows)
        half_int = int(half)
        dim_y, dim_x = image.shape
        for c in circles:
            px = int((c["x"] * 10.0) / spacing0)
            py = int((c["y"] * 10.0) / spacing1)
            r = (c["radius"] * 10.0) / spacing0
            cx = int(px + half)
            edge = int(cx - r) if cx < half_int else int(cx + r) if cx > half_int else cx
            if edge > n or (cx < 0 if portrait else edge < 0) or py > m or py < 0:
                continue
            x_min = min(max(cx - r, 0), dim_x - 1)
            y_min = min(max(py - r, 0), dim_y - 1)
            x_max = min(cx + r, dim_x - 1)
            y_max = min(py + r, dim_y - 1)
            yy, xx = np.mgrid[int(y_min):int(np.floor(y_max)) + 1, int(x_min):int(np.floor(x_max)) + 1]
            inside = (yy - py) ** 2 + (xx - cx) ** 2 <= r * r
            disc = image[int(y_min):int(np.floor(y_max)) + 1, int(x_min):int(np.floor(x_max)) + 1][inside]
            mean = disc.sum() / len(disc)
            sd = (((disc - mean) ** 2).sum() / len(disc)) ** 0.5
            snr = 0.0 if sd == 0 else mean / sd
            text = ";".join(f"{v:.2f}".replace(".", ",") for v in (mean, sd, snr))
            print(f"{name};{int(c['ROI'])};{text}")


if __name__ == "__main__":
    main()
