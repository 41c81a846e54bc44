#pragma once
// Files that runs leave on the medium when they are cut short: partial
// downloads ("<target>.part") and the temporaries of chart reductions
// ("<file>.reduce-XXXXXX").

#include <string>
#include <vector>

// Every such regular file under strFolder (symlinks are not followed).
std::vector<std::string> FindLeftoverFiles(const std::string& strFolder);
