// File names as messages show them.  A name may hold any byte but '/' and
// NUL: a newline in it would forge a message line of its own, a terminal
// escape would rewrite the screen, bytes that are not UTF-8 garble it.  Such
// a name is shown quoted, with those characters escaped; a plain name is
// shown as it is, so the usual messages stay FILE:OFFSET: ...
#pragma once

#include <string>
#include <string_view>

namespace qvsdm::convert {

// The name as it is when every character is printable UTF-8 and it holds no
// quote or backslash; otherwise 'name' with \n \t \r \\ \' and \xHH (a
// control or stray byte), \u{XXXX} (a C1 control, a line or paragraph
// separator, a direction override).
std::string shownName(std::string_view name);

} // namespace qvsdm::convert
