#pragma once
// Names of the files that runs leave on the medium when they are cut short:
// partial downloads ("<target>.part") and the temporaries of chart reductions
// ("<file>.reduce-XXXXXX"). Only a file that one of these names ties to a
// file of the product's own records is ever taken for a leftover.

#include <string>

// "<strFile>.reduce-" followed by the six characters mkstemp puts there.
bool IsReductionTemporaryOf(const std::string& strName, const std::string& strFile);
