/*
 * Checks the structure of a DICOM file, element by element, before a decoder gets it, and collects
 * what describes its pixels. readDicomLayout tests the path, opens the file and lets Walker go
 * through the preamble, the meta group and the data set, filling a DicomLayout on the way.
 * pixelDataDefect then judges that filled layout, and for encapsulated pixels codeStreamDefect
 * compares the start of the first fragment with the header. Defects come back as French text and
 * an empty string means none, but a file with an unsupported transfer syntax also gives an empty
 * string from readDicomLayout, so callers need isSupportedTransferSyntax as well.
 */
#include "dicom_layout.h"

#include <gdcmDict.h>
#include <gdcmDicts.h>
#include <gdcmGlobal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#ifndef FALVANE_MAX_IMAGE_SIDE
// A build can define its own limit. The bound is inclusive: with the default, a side of 20000
// pixels passes and 20001 is refused.
#define FALVANE_MAX_IMAGE_SIDE 20000
#endif
const long kMaxImageSide = FALVANE_MAX_IMAGE_SIDE;

namespace {

// A length field with this value announces content that ends at a delimiter instead of after a
// byte count.
constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFF;
// Bounds the mutual recursion of walkDataSet and walkSequence, so that a file cannot exhaust the
// stack: 16 nested sequences pass, a 17th is refused.
constexpr int kMaxDepth = 16;
// How much of a JPEG, JPEG-LS or JPEG 2000 fragment is kept in memory. codeStreamDefect finds the
// frame header only if it lies within these bytes.
constexpr std::size_t kFragmentStartBytes = 4096;

const char* const kTruncated = "fichier tronqué ou endommagé";
const char* const kImplicitLittleEndian = "1.2.840.10008.1.2";
const char* const kExplicitBigEndian = "1.2.840.10008.1.2.2";
const char* const kRle = "1.2.840.10008.1.2.5";

// The text takes 11 characters and its terminator, as in "(7FE0,0010)", so 16 bytes are enough.
std::string tagText(std::uint16_t group, std::uint16_t element) {
  char text[16];
  std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
  return text;
}

bool isKnownVr(const std::string& vr) {
  static const std::set<std::string> known = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD",
                                              "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV", "OW",
                                              "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC",
                                              "UI", "UL", "UN", "UR", "US", "UT", "UV"};
  return known.count(vr) > 0;
}

// VRs whose explicit encoding has two reserved bytes and a 4-byte length.
bool hasLongLength(const std::string& vr) {
  static const std::set<std::string> longForm = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                                 "SV", "UC", "UN", "UR", "UT", "UV"};
  return longForm.count(vr) > 0;
}

// The size of one value of a binary VR, 1 for the others.
unsigned valueSize(const std::string& vr) {
  if (vr == "US" || vr == "SS")
    return 2;
  if (vr == "UL" || vr == "SL" || vr == "FL" || vr == "AT")
    return 4;
  if (vr == "FD" || vr == "SV" || vr == "UV")
    return 8;
  // Also reached with the empty VR of implicit elements and with OB, OW, OF, OL and OD: a size of
  // 1 lets any length pass the multiple test of walkDataSet.
  return 1;
}

// UIDs are padded with a NUL and texts with a space, so both go. Leading spaces stay, which is why
// recordValue looks for the first digit itself.
std::string withoutPadding(std::string text) {
  while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
    text.pop_back();
  return text;
}

// After readHeader, vr is empty for items, delimiters and the implicit elements that are not
// sequences, and length may be kUndefinedLength.
struct ElementHeader {
  std::uint16_t group = 0;
  std::uint16_t element = 0;
  std::string vr;
  std::uint32_t length = 0;
  bool is(std::uint16_t g, std::uint16_t e) const { return group == g && element == e; }
};

// The image attributes (group 0028) and the geometry that GDCM reads with them are read with
// their standard VR: in a file that writes one with another VR, the reader would take the value
// for what it is not.
bool hasImageVr(const ElementHeader& header) {
  static const std::set<std::pair<std::uint16_t, std::uint16_t>> geometry = {
      {0x0018, 0x0050}, {0x0018, 0x0088}, {0x0018, 0x1164}, {0x0018, 0x2010},
      {0x0020, 0x0032}, {0x0020, 0x0037}, {0x3004, 0x000C}};
  if (header.vr.empty() || (header.group != 0x0028 && !geometry.count({header.group, header.element})))
    return true;
  const gdcm::VR::VRType expected =
      gdcm::Global::GetInstance().GetDicts().GetDictEntry(gdcm::Tag(header.group, header.element)).GetVR();
  // A tag that the dictionary does not know has no standard VR to compare with, so it is accepted.
  if (expected == gdcm::VR::INVALID)
    return true;
  // GDCM's VR types are bit flags and an entry may combine several: one that allows US or SS
  // accepts either, while DS shares no bit with it and gives 0.
  return (expected & gdcm::VR::GetVRType(header.vr.c_str())) != 0;
}

// Walks the elements of the file, checking that each lies inside the file (or inside its item)
// and that sequences and items are closed, up to the pixel data.
class Walker {
public:
  // Only references are kept: the stream and the layout must outlive the walker, and fileSize must
  // already be set because the bounds are computed from it.
  Walker(std::ifstream& file, DicomLayout& described) : in(file), layout(described) {}

  std::string walk() {
    char preamble[132];
    // The first 128 bytes may hold anything; the four letters after them identify the format. The
    // position is then 132, where the meta group starts.
    if (layout.fileSize < 132 || !read(preamble, 132) || std::memcmp(preamble + 128, "DICM", 4) != 0)
      return "ce n'est pas un fichier DICOM";
    if (!walkMetaGroup())
      return defect;
    const std::string& syntax = layout.transferSyntax;
    if (syntax.empty())
      return "syntaxe de transfert absente";
    // The layout then holds little more than the file size and the syntax, and no defect is
    // reported.
    if (!isSupportedTransferSyntax(syntax))
      return std::string();  // not walked: refused for its transfer syntax
    // Among the supported syntaxes only one has implicit VRs and only one is big-endian; the
    // compressed ones are explicit little-endian.
    explicitVr = syntax != kImplicitLittleEndian;
    bigEndian = syntax == kExplicitBigEndian;
    // The result can be dropped, since the failing paths go through fail and leave their reason in
    // defect.
    walkDataSet(layout.fileSize, false, 0, true);
    return defect;
  }

private:
  // The first reason wins. Callers further out often fail again with a vaguer text as the walk
  // unwinds, and the precise one from deep inside must survive. Returning false lets a caller
  // report and leave in one statement.
  bool fail(const std::string& why) {
    if (defect.empty())
      defect = why;
    return false;
  }

  bool read(void* out, std::uint64_t count) {
    // Subtracting from the file size cannot wrap, since position stays at or below it, whereas
    // position + count might overflow with a huge count.
    if (count > layout.fileSize - position)
      return fail(kTruncated);
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    if (!in)
      return fail(kTruncated);
    position += count;
    return true;
  }

  bool skip(std::uint64_t count) {
    if (count > layout.fileSize - position)
      return fail(kTruncated);
    position += count;
    // Seeking past the end of a file may succeed, so the bound is tested before the move and not
    // left to the stream.
    in.seekg(static_cast<std::streamoff>(position));
    return static_cast<bool>(in) || fail(kTruncated);
  }

  // The byte order is a parameter because the meta group is little-endian whatever the data set
  // uses. The bytes 28 00 give 0x0028 in little-endian and 0x2800 in big-endian.
  bool read16(std::uint16_t& value, bool big) {
    unsigned char b[2] = {};
    if (!read(b, 2))
      return false;
    value = big ? static_cast<std::uint16_t>(b[0] << 8 | b[1]) : static_cast<std::uint16_t>(b[1] << 8 | b[0]);
    return true;
  }

  bool read32(std::uint32_t& value, bool big) {
    unsigned char b[4] = {};
    if (!read(b, 4))
      return false;
    value = big ? (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3])
                : (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0]);
    return true;
  }

  // Leaves the position on the first byte of the value. An implicit header takes 8 bytes, an
  // explicit one 8 or 12 depending on its VR.
  bool readHeader(ElementHeader& header, bool isExplicit, bool big) {
    if (!read16(header.group, big) || !read16(header.element, big))
      return false;
    header.vr.clear();
    if (header.group == 0xFFFE)  // items and delimiters carry no VR
      return read32(header.length, big);
    if (!isExplicit) {
      const gdcm::DictEntry& entry =
          gdcm::Global::GetInstance().GetDicts().GetDictEntry(gdcm::Tag(header.group, header.element));
      // Only SQ is taken from the dictionary: without it, walkDataSet would pass over a sequence
      // of defined length as a plain value and leave its items unchecked.
      if (entry.GetVR() == gdcm::VR::SQ)
        header.vr = "SQ";
      return read32(header.length, big);
    }
    char vr[2];
    if (!read(vr, 2))
      return false;
    header.vr.assign(vr, 2);
    // The size of the length field depends on the VR, so after an unknown one the next element
    // could not be located.
    if (!isKnownVr(header.vr))
      return fail("élément " + tagText(header.group, header.element) + " de type inconnu");
    if (!hasLongLength(header.vr)) {
      std::uint16_t length = 0;
      if (!read16(length, big))
        return false;
      header.length = length;
      return true;
    }
    return skip(2) && read32(header.length, big);
  }

  // Elements follow each other in increasing tag order, in every data set: an element out of
  // order may hide the ones before it from another reader.
  static bool inOrder(const ElementHeader& header, std::uint32_t& previous) {
    // Group and element form one number, so (0028,0011) is 0x00280011 and must come after
    // 0x00280010. The comparison is strict, which also refuses a repeated tag. A previous of 0
    // means that no element came before.
    const std::uint32_t tag = std::uint32_t(header.group) << 16 | header.element;
    const bool ordered = previous == 0 || tag > previous;
    previous = tag;
    return ordered;
  }
  static std::string outOfOrder(const ElementHeader& header) {
    return "élément " + tagText(header.group, header.element) + " hors de l'ordre des étiquettes";
  }

  // Reads explicit little-endian elements while their group is 0002 and leaves the position on the
  // first element of the data set, whose encoding is known only once the transfer syntax has been
  // read.
  bool walkMetaGroup() {
    std::uint32_t previousMeta = 0;
    std::uint64_t groupEnd = 0;  // from the group length (0002,0000), when there is one
    while (position + 2 <= layout.fileSize) {
      std::uint16_t group = 0;
      if (!read16(group, false))
        return false;
      // The group was only peeked at. Both the counter and the stream go back, since readHeader,
      // here or in the data set, reads these two bytes again.
      position -= 2;
      in.seekg(static_cast<std::streamoff>(position));
      if (group != 0x0002)
        break;
      ElementHeader header;
      if (!readHeader(header, true, false))
        return false;
      // The file meta group holds numbers, UIDs and short texts only: anything else (a sequence,
      // say) is not a file meta group that a reader can be trusted with.
      static const char* const kMetaVrs[] = {"UL", "OB", "UI", "SH", "AE", "UR"};
      if (std::none_of(std::begin(kMetaVrs), std::end(kMetaVrs), [&header](const char* vr) { return header.vr == vr; }))
        return fail("élément " + tagText(header.group, header.element) + " de type " + header.vr +
                    " dans le groupe d'en-tête (0002)");
      if (!inOrder(header, previousMeta))
        return fail(outOfOrder(header));
      // Tested before the value is read, so that the buffer for the transfer syntax is never
      // larger than what the file holds.
      if (header.length == kUndefinedLength || header.length > layout.fileSize - position)
        return fail(kTruncated);
      if (header.is(0x0002, 0x0000) && header.length == 4) {
        std::uint32_t length = 0;
        if (!read32(length, false))
          return false;
        // The group length counts from the end of its own value. As first element its value lies
        // at bytes 140 to 143, so a length of 200 puts the end at 344, where the walk must stop
        // exactly.
        groupEnd = position + length;
      } else if (header.is(0x0002, 0x0010) && header.length <= 64) {
        std::string value(header.length, '\0');
        if (!read(&value[0], header.length))
          return false;
        // Syntaxes are compared as whole strings. "1.2.840.10008.1.2.1" has 19 characters and is
        // stored in 20 bytes, so its padding has to go first.
        layout.transferSyntax = withoutPadding(value);
      } else if (!skip(header.length)) {
        return false;
      }
    }
    // A file that ends with its meta group, or inside it, holds no data set.
    if (position == layout.fileSize || (groupEnd != 0 && position != groupEnd))
      return fail(kTruncated);
    return true;
  }

  // Elements up to `end`, or up to an item delimiter when `untilDelimiter`, each after `previous`.
  // At the top level the walk stops at the pixel data.
  bool walkDataSet(std::uint64_t end, bool untilDelimiter, int depth, bool topLevel, std::uint32_t previous = 0) {
    while (!done) {
      // An item of length 0 ends here at once. With a delimiter to come, the position decides
      // nothing and only the delimiter closes the set.
      if (!untilDelimiter && position == end)
        return true;
      ElementHeader header;
      if (!readHeader(header, explicitVr, bigEndian))
        return false;
      // The header itself crossed the end, for instance 8 bytes read where the item had 4 left.
      // Without this test, end - position below would wrap to a huge number.
      if (position > end)
        return fail(kTruncated);
      if (header.group == 0xFFFE) {
        // An item delimiter is the one tag of this group that may appear between elements; an item
        // start or a sequence delimiter here means broken nesting.
        if (untilDelimiter && header.element == 0xE00D && header.length == 0)
          return true;
        return fail("structure de séquence endommagée");
      }
      if (!inOrder(header, previous))
        return fail(outOfOrder(header));
      // Deeper down the same tag belongs to another picture, such as an icon, and must not be
      // taken for the image.
      if (topLevel && header.is(0x7FE0, 0x0010))
        return pixelData(header);
      if (header.length == kUndefinedLength) {
        // With explicit VRs only SQ and UN may leave their length open. With implicit ones, any
        // element of undefined length is walked as a sequence.
        if (explicitVr && header.vr != "SQ" && header.vr != "UN")
          return fail("longueur indéfinie pour " + tagText(header.group, header.element));
        // The content of an undefined-length UN is encoded with implicit VRs.
        const bool saved = explicitVr;
        explicitVr = explicitVr && header.vr != "UN";
        // The end of the enclosing item is not passed on. If the sequence runs beyond it, the
        // position test after the next header of this loop fails.
        const bool sound = walkSequence(layout.fileSize, true, depth + 1);
        // The elements after the UN value use the encoding of the data set again.
        explicitVr = saved;
        if (!sound)
          return false;
        continue;
      }
      if (header.length > end - position)
        return fail(kTruncated);
      if (header.vr == "SQ") {
        if (!walkSequence(position + header.length, false, depth + 1))
          return false;
        continue;
      }
      // A US value of 3 bytes is refused, one of 4 bytes passes as two values.
      if (header.length % valueSize(header.vr) != 0 || !hasImageVr(header))
        return fail("valeur de " + tagText(header.group, header.element) + " mal codée");
      // Nested values are skipped and not recorded, so that the Rows or Columns of an icon inside
      // a sequence cannot replace those of the image.
      if (!(topLevel ? recordValue(header) : skip(header.length)))
        return false;
    }
    return true;
  }

  bool walkSequence(std::uint64_t end, bool untilDelimiter, int depth) {
    // Items do not add to the depth, only sequences do: walkDataSet passes depth + 1 and the items
    // are walked at that same depth.
    if (depth > kMaxDepth)
      return fail("séquences imbriquées trop profondément");
    for (;;) {
      if (!untilDelimiter && position == end)
        return true;
      ElementHeader item;
      if (!readHeader(item, explicitVr, bigEndian))
        return false;
      if (untilDelimiter && item.is(0xFFFE, 0xE0DD) && item.length == 0)
        return true;
      // The position test catches an item header that crosses the end of the sequence and keeps
      // end - position below from wrapping.
      if (!item.is(0xFFFE, 0xE000) || position > end)
        return fail("structure de séquence endommagée");
      // An item closes by its own length or by its own delimiter, whichever way the enclosing
      // sequence closes.
      const bool sound = item.length == kUndefinedLength
                             ? walkDataSet(layout.fileSize, true, depth, false)
                             : item.length <= end - position &&
                                   walkDataSet(position + item.length, false, depth, false);
      // Matters for an item longer than its sequence, the one case without a reason so far; a
      // defect found inside the item stays as it is.
      if (!sound)
        return fail(kTruncated);
    }
  }

  // Keeps the image attributes of the data set; every other value is skipped.
  bool recordValue(const ElementHeader& header) {
    // Stays null unless the tag is one of the seven in the switch, which are single unsigned
    // 16-bit numbers.
    long* number = nullptr;
    if (header.group == 0x0028) {
      switch (header.element) {
        case 0x0002: number = &layout.samplesPerPixel; break;
        case 0x0010: number = &layout.rows; break;
        case 0x0011: number = &layout.columns; break;
        case 0x0100: number = &layout.bitsAllocated; break;
        case 0x0101: number = &layout.bitsStored; break;
        case 0x0102: number = &layout.highBit; break;
        case 0x0103: number = &layout.pixelRepresentation; break;
        default: break;
      }
    }
    if (number) {
      std::uint16_t value = 0;
      // hasImageVr may have let through another VR that the dictionary allows. Implicit elements
      // have no VR to test, so their length alone decides.
      if ((explicitVr && header.vr != "US") || header.length != 2)
        return fail("valeur de " + tagText(header.group, header.element) + " mal codée");
      if (!read16(value, bigEndian))
        return false;
      *number = value;
      return true;
    }
    if (header.is(0x0028, 0x0008) && header.length <= 16) {
      std::string value(header.length, '\0');
      if (!read(&value[0], header.length))
        return false;
      // For " 12 " this leaves " 12" and start is 1, so the digits tested and converted are "12".
      // A sign or a decimal point is refused.
      const std::string digits = withoutPadding(value);
      const std::size_t start = digits.find_first_not_of(' ');
      // A count that is not a whole positive number describes no pixels.
      if (start == std::string::npos || digits.find_first_not_of("0123456789", start) != std::string::npos ||
          digits.size() - start > 9)
        return fail("nombre d'images (0028,0008) invalide");
      // At most nine digits get here, so the number fits a 32-bit long and std::stol cannot throw.
      // A count of 0 is caught just below.
      layout.numberOfFrames = std::stol(digits.substr(start));
      return layout.numberOfFrames >= 1 || fail("nombre d'images (0028,0008) invalide");
    }
    if (header.is(0x0028, 0x0004) && header.length <= 64) {
      std::string value(header.length, '\0');
      if (!read(&value[0], header.length))
        return false;
      // "MONOCHROME2" has 11 characters and is stored in 12 bytes; pixelDataDefect compares it
      // without the padding.
      layout.photometric = withoutPadding(value);
      return true;
    }
    return skip(header.length);
  }

  bool pixelData(const ElementHeader& header) {
    done = true;
    layout.hasPixelData = true;
    if (explicitVr && header.vr != "OB" && header.vr != "OW")
      return fail("valeur de (7FE0,0010) mal codée");
    if (header.length != kUndefinedLength) {
      if (header.length > layout.fileSize - position)
        return fail("données de pixels tronquées");
      // Here the offset and length cover the whole pixel value; for encapsulated pixels they
      // describe one fragment only.
      layout.pixelOffset = position;
      layout.pixelLength = header.length;
      // Under a compressed syntax the decoders parse on past these pixels too.
      return isNativeTransferSyntax(layout.transferSyntax) || (skip(header.length) && walkRest());
    }
    layout.encapsulated = true;
    // The first item of encapsulated pixels is the offset table, which may be empty. It is neither
    // counted nor kept as a fragment.
    bool offsetTable = true;
    for (;;) {
      ElementHeader item;
      if (!readHeader(item, false, bigEndian))
        return fail("données de pixels compressées tronquées");
      if (item.is(0xFFFE, 0xE0DD) && item.length == 0)
        break;
      if (!item.is(0xFFFE, 0xE000) || item.length > layout.fileSize - position)
        return fail("données de pixels compressées tronquées");
      if (!offsetTable)
        ++layout.fragmentCount;
      // Keeps the first fragment that has content: an empty one leaves both conditions true, so
      // the next is tried, though it has been counted.
      if (!offsetTable && layout.pixelLength == 0 && layout.fragmentStart.empty()) {
        layout.pixelOffset = position;
        layout.pixelLength = item.length;
        // An RLE fragment is checked segment by segment; of the others, their header.
        const bool whole = layout.transferSyntax == kRle;
        layout.fragmentStart.resize(whole ? item.length : std::min<std::uint64_t>(item.length, kFragmentStartBytes));
        if (!read(&layout.fragmentStart[0], layout.fragmentStart.size()))
          return false;
        // Of a JPEG fragment of 1,000,000 bytes, 4096 are kept and 995,904 passed over; for RLE
        // nothing is left to skip.
        if (!skip(item.length - layout.fragmentStart.size()))
          return false;
      } else if (!skip(item.length)) {
        return false;
      }
      offsetTable = false;
    }
    // Reached with an offset table alone, with empty fragments only, or with no item at all.
    if (layout.fragmentStart.empty())
      return fail("données de pixels compressées vides");
    return walkRest();
  }

  // The decoders parse the file to its end (native pixels are read without them): whatever
  // follows the pixels must lie in the file and keep the tag order too.
  bool walkRest() {
    // pixelData has just set this flag, and the loop of walkDataSet would not run with it.
    done = false;
    // Starting after the pixel data tag requires a greater tag next. As this is not the top level,
    // values are checked and skipped but cannot change the layout. A file that ends with its
    // pixels succeeds at once.
    return walkDataSet(layout.fileSize, false, 0, false, 0x7FE00010);
  }

  std::ifstream& in;
  DicomLayout& layout;
  std::string defect;
  // Follows the stream's own offset and stays between 0 and fileSize; the bounds are computed from
  // it, so code that moves the stream must move both.
  std::uint64_t position = 0;
  bool explicitVr = true;
  bool bigEndian = false;
  bool done = false;
};

std::string fileFailure(int error) {
  switch (error) {
    case ENOENT: return "fichier introuvable";
    case EACCES:
    case EPERM: return "accès refusé";
    default: return std::strerror(error);
  }
}

// Samples take 1, 2 or 4 bytes: a precision of 12 bits needs 2, like one of 16.
unsigned bytesForPrecision(unsigned bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : 4; }

// The casts matter where char is signed: 0xFF would become -1 and spoil the other byte. The caller
// ensures that at + 1 lies inside the string.
unsigned big16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]);
}

std::uint32_t big32(const std::string& s, std::size_t at) { return std::uint32_t(big16(s, at)) << 16 | big16(s, at + 2); }

std::uint32_t little32(const std::string& s, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(s[at + 3])) << 24 |
         std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 16 |
         std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 8 | static_cast<unsigned char>(s[at]);
}

std::string sizeDisagreement(const char* stream, unsigned long columns, unsigned long rows,
                             unsigned components, unsigned precision, const DicomLayout& layout) {
  // Depths are compared as storage sizes: a 12-bit stream agrees with 16 bits allocated, an 8-bit
  // one does not.
  if (columns != static_cast<unsigned long>(layout.columns) || rows != static_cast<unsigned long>(layout.rows) ||
      components != 1 || bytesForPrecision(precision) * 8 != static_cast<unsigned>(layout.bitsAllocated))
    return std::string("le flux ") + stream + " (" + std::to_string(columns) + " x " + std::to_string(rows) +
           ", " + std::to_string(components) + " composante(s), " + std::to_string(precision) +
           " bits) ne correspond pas à l'en-tête";
  return std::string();
}

// The code stream's own header must describe the image that the DICOM header announces, or the
// decoder would write a picture of another size into the image's buffer.
std::string codeStreamDefect(const DicomLayout& layout) {
  // pixelDataDefect calls this once the dimensions and the depth are within their limits, so the
  // products and divisions below work on positive numbers.
  const std::string& s = layout.fragmentStart;
  const std::string& syntax = layout.transferSyntax;
  if (syntax == "1.2.840.10008.1.2.4.90" || syntax == "1.2.840.10008.1.2.4.91") {
    // Looks for the start of the code stream directly followed by its size segment, wherever they
    // begin, since other bytes may come before them.
    const std::size_t siz = s.find("\xFF\x4F\xFF\x51");
    // The last byte read below is at siz + 42, so 43 bytes from siz are needed.
    if (siz == std::string::npos || siz + 4 + 38 + 1 > s.size())
      return "flux JPEG 2000 sans en-tête lisible";
    const std::size_t at = siz + 6;  // after the marker and Lsiz
    // The segment gives the extent of the reference grid and the offset of the image in it: an
    // extent of 2400 with an offset of 6 is a width of 2394.
    const std::uint32_t width = big32(s, at + 2) - big32(s, at + 10);
    const std::uint32_t height = big32(s, at + 6) - big32(s, at + 14);
    const unsigned components = big16(s, at + 34);
    // The low seven bits hold the depth minus one and the top bit the sign: 0x0B means 12 bits,
    // 0x8F means 16 signed bits.
    const unsigned precision = (static_cast<unsigned char>(s[at + 36]) & 0x7F) + 1;
    return sizeDisagreement("JPEG 2000", width, height, components, precision, layout);
  }
  if (syntax == kRle) {
    // The RLE header is 64 bytes: a segment count and 15 offsets of 4 bytes. A frame is one
    // fragment here, so the two counts must be equal.
    if (s.size() < 64 || layout.fragmentCount != layout.numberOfFrames)
      return "en-tête RLE tronqué";
    const std::uint32_t segments = little32(s, 0);
    // Pixels are split into one segment per byte: 16 bits allocated need exactly 2.
    if (segments != static_cast<std::uint32_t>(layout.bitsAllocated / 8) || segments > 15)
      return "en-tête RLE incohérent (" + std::to_string(segments) + " segment(s))";
    std::uint32_t previous = 0;
    for (std::uint32_t k = 0; k < segments; ++k) {
      const std::uint32_t offset = little32(s, 4 + 4 * k);
      // The first segment follows the header directly and the others start further and further on,
      // inside the fragment. The loop below indexes the bytes by these offsets.
      if ((k == 0 && offset != 64) || (k > 0 && offset <= previous) || offset >= layout.pixelLength)
        return "en-tête RLE incohérent";
      previous = offset;
    }
    // Each segment must give one byte per pixel and end where the next begins (or one padding
    // byte before): the decoder relies on it.
    const std::uint64_t pixels = std::uint64_t(layout.rows) * std::uint64_t(layout.columns);
    for (std::uint32_t k = 0; k < segments; ++k) {
      const std::size_t begin = little32(s, 4 + 4 * k);
      const std::size_t end = k + 1 < segments ? little32(s, 8 + 4 * k) : s.size();
      std::size_t at = begin;
      std::uint64_t produced = 0;
      while (produced < pixels && at < end) {
        // The control byte is a signed number, in two's complement.
        const int byte = static_cast<unsigned char>(s[at++]);
        const int control = byte < 128 ? byte : byte - 256;
        // A control of 3 is followed by 4 bytes to copy. The byte 0xFD is 253, hence -3: the next
        // byte is repeated 4 times. -128 produces nothing.
        if (control >= 0) {
          produced += control + 1;
          at += control + 1;
        } else if (control != -128) {
          produced += 1 - control;
          ++at;
        }
      }
      // A run that goes past the last pixel or past the end of the segment is refused here, as is
      // a segment that stops short.
      if (produced != pixels || at > end || end - at > 1)
        return "segment RLE " + std::to_string(k + 1) + " incohérent";
    }
    return std::string();
  }
  // JPEG and JPEG-LS: the first start-of-frame segment.
  if (s.size() < 4 || static_cast<unsigned char>(s[0]) != 0xFF || static_cast<unsigned char>(s[1]) != 0xD8)
    return "flux JPEG sans en-tête lisible";
  std::size_t at = 2;
  while (at + 4 <= s.size()) {
    if (static_cast<unsigned char>(s[at]) != 0xFF)
      break;
    const unsigned marker = static_cast<unsigned char>(s[at + 1]);
    // Extra 0xFF bytes may fill the space before a marker.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // 0xC4, 0xC8 and 0xCC lie in the range of the frame markers without starting a frame; 0xF7 is
    // the JPEG-LS frame.
    const bool frame = marker == 0xF7 || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                                          marker != 0xC8 && marker != 0xCC);
    if (frame) {
      if (at + 10 > s.size())
        break;
      // The DCT processes code 8 or 12 bits, the lossless ones 2 to 16.
      const unsigned precision = static_cast<unsigned char>(s[at + 4]);
      const bool lossless = marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
      if (marker != 0xF7 && (lossless ? precision < 2 || precision > 16 : precision != 8 && precision != 12))
        return "flux JPEG invalide (précision de " + std::to_string(precision) + " bits)";
      // The frame segment gives the height before the width, so the columns are at +7 and the rows
      // at +5.
      return sizeDisagreement(marker == 0xF7 ? "JPEG-LS" : "JPEG", big16(s, at + 7), big16(s, at + 5),
                              static_cast<unsigned char>(s[at + 9]), static_cast<unsigned char>(s[at + 4]),
                              layout);
    }
    // The length counts its own two bytes but not the marker: a length of 16 moves on by 18. Even
    // a length of 0 advances by 2, so the loop ends.
    at += 2 + big16(s, at + 2);
  }
  return "flux JPEG sans en-tête lisible";
}

}  // namespace

std::string readDicomLayout(const std::string& path, DicomLayout& layout) {
  // A reused layout keeps nothing of the previous file. After a defect it holds what was read up
  // to that point.
  layout = DicomLayout();
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status))
    return fileFailure(error ? error.value() : ENOENT);
  if (std::filesystem::is_directory(status))
    return "c'est un dossier";
  if (!std::filesystem::is_regular_file(status))
    return "ce n'est pas un fichier ordinaire";
  // Cleared so that an older error is not reported as the reason; when the failed opening sets
  // none, the access is said to be denied.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fileFailure(errno ? errno : EACCES);
  layout.fileSize = std::filesystem::file_size(path, error);
  if (error)
    return fileFailure(error.value());
  return Walker(in, layout).walk();
}

bool isSupportedTransferSyntax(const std::string& uid) {
  static const std::set<std::string> supported = {
      "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.2",
      "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57",
      "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",
      "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.5"};
  return supported.count(uid) > 0;
}

bool isNativeTransferSyntax(const std::string& uid) {
  return uid == "1.2.840.10008.1.2" || uid == "1.2.840.10008.1.2.1" || uid == "1.2.840.10008.1.2.2";
}

std::string pixelDataDefect(const DicomLayout& layout) {
  if (!layout.hasPixelData)
    return "pas de données de pixels";
  // recordValue stores 0 to 65535, so -1 can only be an attribute that was not read, and it is
  // accepted here.
  if (layout.samplesPerPixel != -1 && layout.samplesPerPixel != 1)
    return "image de " + std::to_string(layout.samplesPerPixel) + " échantillons par pixel, non prise en charge";
  if (layout.photometric != "MONOCHROME1" && layout.photometric != "MONOCHROME2")
    return "interprétation photométrique « " + layout.photometric + " » non prise en charge";
  if (layout.rows < 1 || layout.columns < 1 || layout.rows > kMaxImageSide || layout.columns > kMaxImageSide)
    return "dimensions hors limites (" + std::to_string(layout.columns) + " x " + std::to_string(layout.rows) +
           ", au plus " + std::to_string(kMaxImageSide) + " pixels de côté)";
  if (layout.bitsAllocated != 8 && layout.bitsAllocated != 16 && layout.bitsAllocated != 32)
    return "profondeur de " + std::to_string(layout.bitsAllocated) + " bits non prise en charge";
  if (layout.bitsStored == 0 || layout.bitsStored > layout.bitsAllocated || layout.pixelRepresentation > 1)
    return "description des pixels incohérente";
  // Each frame of a compressed multi-frame image is one fragment at least.
  if (layout.encapsulated && layout.fragmentCount < layout.numberOfFrames)
    return "données de pixels compressées incomplètes (" + std::to_string(layout.fragmentCount) + " fragments pour " +
           std::to_string(layout.numberOfFrames) + " images)";
  // The remaining tests concern pixels stored in one piece; the length of a compressed stream says
  // nothing about the size of the image.
  if (layout.encapsulated)
    return codeStreamDefect(layout);
  // Native values are read as their low Bits Stored bits: a High Bit elsewhere would give other
  // numbers than the pixels hold.
  const long stored = layout.bitsStored == -1 ? layout.bitsAllocated : layout.bitsStored;
  // With 12 bits stored the high bit must be 11.
  if (layout.highBit != -1 && layout.highBit != stored - 1)
    return "bit de poids fort (0028,0102) " + std::to_string(layout.highBit) + " pour " + std::to_string(stored) +
           " bits stockés : disposition des pixels non prise en charge";
  // An image of 2394 x 3062 pixels at 16 bits needs 14,660,856 bytes per frame. With the default
  // side limit and at most nine digits of frames, the product fits in 64 bits.
  const std::uint64_t expected = std::uint64_t(layout.rows) * std::uint64_t(layout.columns) *
                                 std::uint64_t(layout.bitsAllocated / 8) * std::uint64_t(layout.numberOfFrames);
  // A longer value passes: a 3 x 3 image of 8 bits needs 9 bytes and is padded to 10.
  if (layout.pixelLength < expected)
    return "données de pixels incomplètes (" + std::to_string(layout.pixelLength) +
           " octets pour " + std::to_string(expected) + " attendus)";
  return std::string();
}
