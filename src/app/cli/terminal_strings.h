#pragma once
// Text as a terminal shows it: the columns a UTF-8 text takes, cutting and
// padding by those columns, and text from outside made harmless for the
// terminal.

#include <string>

// Puts LC_CTYPE on a UTF-8 locale (the user's when it is one, else C.UTF-8)
// so that widths are measured as the terminal draws them, and LC_MESSAGES on
// the user's locale for the yes/no answers. Numbers keep the C locale.
void SetUpTerminalLocale();

// Columns the UTF-8 text takes: wide letters two, combining marks none, a
// byte that is no character one.
int DisplayWidth(const std::string& strText);
// The longest start of the text that takes at most nColumns.
std::string CutToWidth(const std::string& strText, int nColumns);
// The text followed by blanks up to nColumns.
std::string PadToWidth(const std::string& strText, int nColumns);

// Text from outside (the service, the medium) as it may be written to a
// terminal: control characters (C0, DEL, C1) and bytes that are not UTF-8
// become \xNN, so that nothing in it can move the cursor or change the
// terminal. Line breaks and tabs stay when bKeepLayout.
std::string EscapeControls(const std::string& strText, bool bKeepLayout = false);
// The same, added to strOut: a row of thousands costs no copy of its own.
void AppendEscaped(std::string& strOut, const std::string& strText, bool bKeepLayout = false);
