// Text rules of the user interface, free of GTK so they can be tested on their own.
#pragma once

#include <string>

namespace ormelin {

// The default error report's text: the message with a full stop appended when its last
// character has a higher code than '.' (a letter, a digit, ':'); a message that ends in '.'
// or in a lower character ('!', ')', a blank) stays as it is.
std::string error_report_text(const std::string& message);

// A file name with the default extension added when its last component has no extension.
std::string with_default_extension(const std::string& file_name, const std::string& extension);

// Whether the last component of `file_name` ends in what people write as a file extension: a
// dot and 1 to 4 letters or digits, at least one a letter ("page.gif", "a.mp4"; not
// "Release 2.5 notes", "v1.2" or "report.final").
bool has_extension_of_a_type(const std::string& file_name);

}  // namespace ormelin
