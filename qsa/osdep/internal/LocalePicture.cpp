/*
 * Translates POSIX date and time formats to Windows-style pictures, and such pictures to format
 * strings of % conversions. Both functions scan once from left to right and append to a new
 * string. They share kPictureTable: one uses it to find letters that need quotes, the other to
 * translate runs, so a letter added there changes both. For example, "%d de %B" becomes "dd 'd'e
 * MMMM", which turns back into "%d de %B".
 */
#include "qsa/osdep/internal/LocalePicture.h"

#include <array>

namespace vx::qsa::osdep {
namespace {

struct LetterConversions {
  char16_t letter;
  std::array<std::u16string_view, 4> by_run;  // runs of 1 to 4; empty: nothing
};

// Letters are case-sensitive: M is the month and m the minute, H the 24-hour and h the 12-hour
// clock.
constexpr std::array<LetterConversions, 8> kPictureTable = {{
    {u'd', {u"%#d", u"%d", u"%a", u"%A"}},
    {u'M', {u"%#m", u"%m", u"%b", u"%B"}},
    {u'y', {u"%#y", u"%y", u"", u"%Y"}},
    {u'h', {u"%#I", u"%I", u"", u""}},
    {u'H', {u"%#H", u"%H", u"", u""}},
    {u'm', {u"%#M", u"%M", u"", u""}},
    {u's', {u"%#S", u"%S", u"", u""}},
    {u't', {u"%p", u"%p", u"", u""}},
}};

const LetterConversions* FindLetter(char16_t c) {
  for (const LetterConversions& entry : kPictureTable) {
    if (entry.letter == c) return &entry;
  }
  return nullptr;
}

// g has no table entry, but PictureToFormat drops it, so a literal g must be quoted too.
bool IsPictureLetter(char c) {
  return c == 'g' || c == '\'' || (static_cast<unsigned char>(c) < 0x80 && FindLetter(c));
}

// The picture for one POSIX conversion; `unpadded` is the glibc '-' flag.
std::string_view PictureFor(char conversion, bool unpadded) {
  // The space-padded conversions e, k and l map to the unpadded letter, since a picture has no
  // space padding.
  switch (conversion) {
    case 'd':
      return unpadded ? "d" : "dd";
    case 'e':
      return "d";
    case 'm':
      return unpadded ? "M" : "MM";
    case 'y':
      return unpadded ? "y" : "yy";
    case 'Y':
      return "yyyy";
    case 'b':
    case 'h':
      return "MMM";
    case 'B':
      return "MMMM";
    case 'a':
      return "ddd";
    case 'A':
      return "dddd";
    case 'H':
      return unpadded ? "H" : "HH";
    case 'k':
      return "H";
    case 'I':
      return unpadded ? "h" : "hh";
    case 'l':
      return "h";
    case 'M':
      return unpadded ? "m" : "mm";
    case 'S':
      return unpadded ? "s" : "ss";
    case 'p':
    case 'P':
      return "tt";
    case 'D':
      return "MM/dd/yy";
    case 'T':
      return "HH:mm:ss";
    case 'R':
      return "HH:mm";
    case 'r':
      return "hh:mm:ss tt";
    case 'F':
      return "yyyy-MM-dd";
    default:
      return "";
  }
}

// Letters are quoted one at a time; two in a row give 'd''d', which PictureToFormat reads as two
// quoted texts and joins to dd.
void AppendLiteral(char c, std::string& out) {
  if (c == '\'') return;
  if (c == '%') {
    out += "'%%'";
  } else if (IsPictureLetter(c)) {
    out += '\'';
    out += c;
    out += '\'';
  } else {
    out += c;
  }
}

}  // namespace

std::string PosixFormatToPicture(std::string_view format) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      AppendLiteral(format[i], out);
      continue;
    }
    bool unpadded = false;
    std::size_t j = i + 1;
    // Flags, field width and the E/O modifiers carry nothing a picture can hold.
    while (j < format.size() &&
           (format[j] == '-' || format[j] == '_' || format[j] == '0' || format[j] == '^' ||
            format[j] == '#' || (format[j] >= '1' && format[j] <= '9'))) {
      unpadded = unpadded || format[j] == '-';
      ++j;
    }
    if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) ++j;
    // A format that ends inside a conversion loses that unfinished tail.
    if (j >= format.size()) break;
    const char conversion = format[j];
    if (conversion == '%') {
      AppendLiteral('%', out);
    } else if (conversion == 'n') {
      out += '\n';
    } else if (conversion == 't') {
      out += '\t';
    } else {
      out += PictureFor(conversion, unpadded);
    }
    // Leaves i on the conversion letter; the loop's increment then steps past it.
    i = j;
  }
  return out;
}

std::u16string PictureToFormat(std::u16string_view picture) {
  std::u16string out;
  std::size_t i = 0;
  while (i < picture.size()) {
    const char16_t c = picture[i];
    if (c == u'\'') {
      const std::size_t close = picture.find(u'\'', i + 1);
      if (close == std::u16string_view::npos) {
        out += picture.substr(i + 1);
        break;
      }
      out += picture.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (c == u'g') {
      ++i;
    } else if (const LetterConversions* entry = FindLetter(c)) {
      std::size_t run = 1;
      while (i + run < picture.size() && picture[i + run] == c) ++run;
      // A run longer than 4 yields nothing, but it is still consumed whole: "ddddd" is not read as
      // dddd and d.
      if (run <= entry->by_run.size()) out += entry->by_run[run - 1];
      i += run;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace vx::qsa::osdep
