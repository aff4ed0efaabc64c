#ifndef KELMsgCatalog_H
#define KELMsgCatalog_H

#include <string>
#include <vector>

#include "KELString.h"
#include "KELUnicodeString.h"

// Message catalogs: texts found by catalog name and message key.
//
// A catalog named N is the file "N.msgcat" in the first directory of the search path that has
// one. The search path is the directories of the environment variable KEL_MSGCATALOG_PATH
// (separated by ':'), then the directories added with AddSearchDirectory, in that order.
//
// File format, UTF-8 (a leading byte order mark is skipped), one message per line:
//
//   # a comment
//   Title_PlusOthers = + other(s)
//
// The key is the text before the first '=', the message the text after it, both trimmed of
// blanks; "\n", "\t" and "\\" in a message stand for a line feed, a tab and a backslash. Blank
// lines and lines starting with '#' are ignored; a line without '=' is ignored. When a key is
// listed twice, the last line wins.
//
// Parameters: "{1}" to "{9}" in a message are replaced by the parameters given, in order; a
// placeholder without a parameter stays as written.
//
// Catalog files are read once and kept; ResetSearchPath() forgets them.
class KELPLATFORM_API KELMsgCatalog {
 public:
  // The catalog's message for the key with the parameters put in, or the default message,
  // unchanged, when no catalog file is found or it has no such key. Never raises and never
  // writes anything.
  static const KELUnicodeString BuildMessage(const KELString& catalogName, const KELString& key,
                                             const KELUnicodeString* parameters,
                                             int parameterCount,
                                             const KELUnicodeString& defaultMessage,
                                             const KELString* reserved = nullptr);

  // Adds a directory at the end of the search path.
  static void AddSearchDirectory(const std::string& directory);
  // Forgets the added directories and every catalog read so far; the environment variable is
  // read again at the next lookup.
  static void ResetSearchPath();
  // The search path as it stands (environment directories first).
  static std::vector<std::string> SearchPath();
};

#endif
