// Date and time pictures: the user's POSIX locale formats are turned into Windows-style
// pictures ("dd.MM.yyyy", "HH:mm:ss"), and Windows pictures into the format strings that
// AbsTimeToString renders. Keeping the Windows picture as the middle step means one
// translation table serves every platform. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vx::qsa::osdep {

// Turns an nl_langinfo D_FMT/T_FMT format into a Windows picture. Conversions without a
// picture letter (%j, %Z, ...) are dropped; literal picture letters are quoted; a literal '%'
// becomes the quoted "%%" so that it survives as text in the rendered format; a literal single
// quote cannot be expressed in a picture and is dropped.
std::string PosixFormatToPicture(std::string_view format);

// Translates a Windows picture into a format string: runs of d, M, y, h, H, m, s and t become
// the conversions of the table ("%#d" for d, "%A" for dddd, ...), runs without an entry and
// every g produce nothing, text in single quotes is copied without the quotes (an unclosed
// quote copies the rest), everything else is copied unchanged.
std::u16string PictureToFormat(std::u16string_view picture);

}  // namespace vx::qsa::osdep
