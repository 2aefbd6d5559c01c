// SPDX-License-Identifier: MIT
// Build-time converter: reads two gzip-compressed PSF console fonts (8 x 8 and 8 x 16) and
// writes a C++ source with the glyphs of the codes 0x00..0xFF taken as Latin-1, so the
// graphics layer draws with the system's console font rather than a bitmap typed by hand.
//
//   fontconv FONT8.psf.gz FONT16.psf.gz OUTPUT.cpp

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int CODES = 256;
constexpr std::uint8_t PSF1_MAGIC0 = 0x36;
constexpr std::uint8_t PSF1_MAGIC1 = 0x04;
constexpr std::uint8_t PSF1_MODE512 = 0x01;
constexpr std::uint8_t PSF1_MODEHASTAB = 0x02;
constexpr std::uint8_t PSF1_MODEHASSEQ = 0x04;
constexpr std::uint16_t PSF1_SEPARATOR = 0xFFFF;
constexpr std::uint16_t PSF1_STARTSEQ = 0xFFFE;
constexpr std::uint32_t PSF2_MAGIC = 0x864AB572;
constexpr std::uint32_t PSF2_HAS_UNICODE_TABLE = 0x01;
constexpr std::uint8_t PSF2_SEPARATOR = 0xFF;
constexpr std::uint8_t PSF2_STARTSEQ = 0xFE;

struct Font {
  int height = 0;
  std::vector<std::vector<std::uint8_t>> glyphs;  // one byte per row, bit 7 leftmost
  std::map<std::uint32_t, int> glyph_of;          // Unicode code point -> glyph index
};

std::vector<std::uint8_t> read_gz(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  std::vector<std::uint8_t> data;
  std::uint8_t buffer[4096];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) data.insert(data.end(), buffer, buffer + n);
  const bool failed = n < 0;
  gzclose(file);
  if (failed) throw std::runtime_error("cannot read " + path);
  return data;
}

std::uint32_t le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
         static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

void read_glyphs(Font& font, const std::vector<std::uint8_t>& d, std::size_t at, int count,
                 const std::string& path) {
  const std::size_t size = static_cast<std::size_t>(font.height);
  if (at + size * static_cast<std::size_t>(count) > d.size()) {
    throw std::runtime_error(path + ": truncated glyph data");
  }
  for (int g = 0; g < count; ++g) {
    const auto* first = d.data() + at + size * static_cast<std::size_t>(g);
    font.glyphs.emplace_back(first, first + size);
  }
}

// PSF1 table: per glyph, UCS-2 code points, then optional sequences, each glyph ending in 0xFFFF.
void read_psf1_table(Font& font, const std::vector<std::uint8_t>& d, std::size_t at) {
  int glyph = 0;
  bool in_sequence = false;
  for (; at + 1 < d.size() && glyph < static_cast<int>(font.glyphs.size()); at += 2) {
    const auto u = static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
    if (u == PSF1_SEPARATOR) {
      ++glyph;
      in_sequence = false;
    } else if (u == PSF1_STARTSEQ) {
      in_sequence = true;
    } else if (!in_sequence) {
      font.glyph_of.emplace(u, glyph);
    }
  }
}

// One UTF-8 character starting at d[at]; returns its length, 0 when malformed.
std::size_t decode_utf8(const std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t& cp) {
  const std::uint8_t b = d[at];
  std::size_t length;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    cp = b & 0x1Fu;
    length = 2;
  } else if ((b & 0xF0) == 0xE0) {
    cp = b & 0x0Fu;
    length = 3;
  } else if ((b & 0xF8) == 0xF0) {
    cp = b & 0x07u;
    length = 4;
  } else {
    return 0;
  }
  if (at + length > d.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((d[at + i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (d[at + i] & 0x3Fu);
  }
  return length;
}

// PSF2 table: per glyph, UTF-8 characters, then optional 0xFE-led sequences, ending in 0xFF.
void read_psf2_table(Font& font, const std::vector<std::uint8_t>& d, std::size_t at) {
  int glyph = 0;
  bool in_sequence = false;
  while (at < d.size() && glyph < static_cast<int>(font.glyphs.size())) {
    if (d[at] == PSF2_SEPARATOR) {
      ++glyph;
      in_sequence = false;
      ++at;
    } else if (d[at] == PSF2_STARTSEQ) {
      in_sequence = true;
      ++at;
    } else {
      std::uint32_t cp = 0;
      const std::size_t length = decode_utf8(d, at, cp);
      if (length == 0) {
        ++at;  // skip a stray byte rather than give up on the whole table
        continue;
      }
      if (!in_sequence) font.glyph_of.emplace(cp, glyph);
      at += length;
    }
  }
}

Font load_font(const std::string& path, int expected_height) {
  const std::vector<std::uint8_t> d = read_gz(path);
  Font font;
  if (d.size() >= 4 && d[0] == PSF1_MAGIC0 && d[1] == PSF1_MAGIC1) {
    const std::uint8_t mode = d[2];
    font.height = d[3];
    if (font.height != expected_height) {
      throw std::runtime_error(path + ": glyphs are " + std::to_string(font.height) +
                               " rows high, expected " + std::to_string(expected_height));
    }
    const int count = (mode & PSF1_MODE512) ? 512 : 256;
    read_glyphs(font, d, 4, count, path);
    if (mode & (PSF1_MODEHASTAB | PSF1_MODEHASSEQ)) {
      read_psf1_table(font, d, 4 + static_cast<std::size_t>(font.height) * static_cast<std::size_t>(count));
    }
  } else if (d.size() >= 32 && le32(d, 0) == PSF2_MAGIC) {
    const std::uint32_t header_size = le32(d, 8);
    const std::uint32_t flags = le32(d, 12);
    const std::uint32_t count = le32(d, 16);
    const std::uint32_t glyph_bytes = le32(d, 20);
    const std::uint32_t height = le32(d, 24);
    const std::uint32_t width = le32(d, 28);
    if (width == 0 || width > 8 || height != static_cast<std::uint32_t>(expected_height) ||
        glyph_bytes != height || count > 65536) {
      throw std::runtime_error(path + ": need glyphs 8 wide and " + std::to_string(expected_height) +
                               " rows high");
    }
    font.height = static_cast<int>(height);
    read_glyphs(font, d, header_size, static_cast<int>(count), path);
    if (flags & PSF2_HAS_UNICODE_TABLE) {
      read_psf2_table(font, d, header_size + static_cast<std::size_t>(glyph_bytes) * count);
    }
  } else {
    throw std::runtime_error(path + ": not a PSF font");
  }
  return font;
}

bool is_control(int code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

// The glyph for each Latin-1 code: control codes are blank, a character the font lacks is '?'.
std::vector<std::vector<std::uint8_t>> latin1_glyphs(const Font& font) {
  const std::vector<std::uint8_t> blank(static_cast<std::size_t>(font.height), 0);
  auto find = [&](std::uint32_t cp) -> const std::vector<std::uint8_t>* {
    if (font.glyph_of.empty()) {  // no table: glyph index is the code
      return cp < font.glyphs.size() ? &font.glyphs[cp] : nullptr;
    }
    const auto it = font.glyph_of.find(cp);
    return it == font.glyph_of.end() ? nullptr : &font.glyphs[static_cast<std::size_t>(it->second)];
  };
  const std::vector<std::uint8_t>* question = find('?');
  std::vector<std::vector<std::uint8_t>> out;
  for (int code = 0; code < CODES; ++code) {
    const std::vector<std::uint8_t>* glyph =
        is_control(code) ? nullptr : find(static_cast<std::uint32_t>(code));
    if (glyph == nullptr && !is_control(code) && question != nullptr) glyph = question;
    out.push_back(glyph != nullptr ? *glyph : blank);
  }
  return out;
}

void write_table(std::FILE* out, const char* name, const std::vector<std::vector<std::uint8_t>>& glyphs) {
  std::fprintf(out, "const std::uint8_t %s[256][%zu] = {\n", name, glyphs[0].size());
  for (int code = 0; code < CODES; ++code) {
    std::fprintf(out, "    {");
    for (std::size_t row = 0; row < glyphs[static_cast<std::size_t>(code)].size(); ++row) {
      std::fprintf(out, "%s0x%02X", row == 0 ? "" : ", ", glyphs[static_cast<std::size_t>(code)][row]);
    }
    std::fprintf(out, "},  // 0x%02X\n", code);
  }
  std::fprintf(out, "};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FONT8.psf.gz FONT16.psf.gz OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  try {
    const auto glyphs8 = latin1_glyphs(load_font(argv[1], 8));
    const auto glyphs16 = latin1_glyphs(load_font(argv[2], 16));
    const std::string path = argv[3];
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) throw std::runtime_error("cannot write " + path);
    std::fprintf(out, "// Generated at build time from %s and %s. Do not edit.\n\n", argv[1], argv[2]);
    std::fprintf(out, "#include \"platform/graphics/font.h\"\n\nnamespace platform {\n\n");
    write_table(out, "FONT8X8", glyphs8);
    write_table(out, "FONT8X16", glyphs16);
    std::fprintf(out, "}  // namespace platform\n");
    if (std::fclose(out) != 0) {
      std::remove(path.c_str());  // a partial table must not look like a finished build step
      throw std::runtime_error("cannot write " + path);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fontconv: %s\n", e.what());
    return 1;
  }
  return 0;
}
