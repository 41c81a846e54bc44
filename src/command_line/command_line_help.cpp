#include "command_line/command_line_help.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace command_line_help {

// Fills each line with as many words as fit. Runs of blanks between words shrink to one, and a
// word longer than the width stays whole on a line of its own. Empty text gives no lines.
std::vector<std::string> WrapWords(const std::string& strText, std::size_t nWidth) {
    std::vector<std::string> lines;
    std::istringstream paragraphs(strText);
    std::string strParagraph;
    while (std::getline(paragraphs, strParagraph)) {
        // Leading blanks indent every line of the paragraph (examples, lists).
        const std::size_t nIndent =
            std::min(strParagraph.find_first_not_of(' '), strParagraph.size());
        // For a paragraph of blanks only, the search above finds npos and min turns it into the
        // length, so substr stays in range and yields no words.
        const std::string strIndent(nIndent, ' ');
        std::istringstream words(strParagraph.substr(nIndent));
        std::string strWord;
        std::string strLine;
        while (words >> strWord) {
            // The 1 is the joining blank. With indent 2 and width 10, "abc" and "defg" share a
            // line (2 + 3 + 1 + 4 = 10); one letter more starts a new one.
            if (!strLine.empty() && nIndent + strLine.size() + 1 + strWord.size() > nWidth) {
                lines.push_back(strIndent + strLine);
                strLine.clear();
            }
            strLine += (strLine.empty() ? "" : " ") + strWord;
        }
        // A paragraph without words still gives an empty line, which keeps blank lines in the
        // text.
        lines.push_back(strLine.empty() ? std::string() : strIndent + strLine);
    }
    return lines;
}

std::string Wrapped(const std::string& strText, std::size_t nWidth) {
    std::string strOut;
    for (const std::string& strLine : WrapWords(strText, nWidth)) strOut += strLine + "\n";
    return strOut;
}

CWrappingFormatter::CWrappingFormatter(std::string strRootUsage)
    : m_strRootUsage(std::move(strRootUsage)) {
    column_width(kNameColumn);
    // The identity function keeps m_translate callable from the start; calling an empty
    // std::function would throw.
    SetTranslation([](const std::string& strText) { return strText; });
}

void CWrappingFormatter::SetTranslation(std::function<std::string(const std::string&)> translate) {
    // Must be set before the labels, which are translated here once and stored. The other texts
    // are translated each time help is made.
    m_translate = std::move(translate);
    label("Positionals", m_translate("Arguments"));
    label("Subcommands", m_translate("Commands"));
    label("Usage", m_translate("Usage"));
}

std::string CWrappingFormatter::make_help(const CLI::App* pApp, std::string strName,
                                          CLI::AppFormatMode eMode) const {
    // One blank line between the parts, never two.
    std::string strHelp = CLI::Formatter::make_help(pApp, std::move(strName), eMode);
    // Takes one newline from the first run of three and searches again, so a run of four needs two
    // passes to become two.
    for (std::size_t nAt; (nAt = strHelp.find("\n\n\n")) != std::string::npos;) {
        strHelp.erase(nAt, 1);
    }
    return strHelp;
}

std::string CWrappingFormatter::make_option(const CLI::Option* pOption, bool bPositional) const {
    // An argument is named by its name alone; the usage line says it is needed.
    return Row(bPositional ? pOption->get_name(true, false)
                           : make_option_name(pOption, false) + make_option_opts(pOption),
               m_translate(make_option_desc(pOption)));
}

std::string CWrappingFormatter::make_group(std::string strGroup, bool bPositional,
                                           std::vector<const CLI::Option*> options) const {
    // Only the heading changes here; the base class lays out the options through make_option.
    return CLI::Formatter::make_group(m_translate(strGroup), bPositional, std::move(options));
}

std::string CWrappingFormatter::make_subcommand(const CLI::App* pCommand) const {
    return Row(pCommand->get_display_name(), m_translate(pCommand->get_description()));
}

std::string CWrappingFormatter::make_description(const CLI::App* pApp) const {
    const std::string strText = pApp->get_description();
    return strText.empty() ? std::string() : Wrapped(m_translate(strText)) + "\n";
}

std::string CWrappingFormatter::make_footer(const CLI::App* pApp) const {
    // Line by line: a command's footer ends with the program's.
    std::istringstream lines(pApp->get_footer());
    std::string strText;
    for (std::string strLine; std::getline(lines, strLine);) {
        // Each line is looked up by itself, before wrapping, so the translation must know it
        // exactly as the footer has it. Blank lines skip the lookup; those before the first text
        // are dropped.
        strText +=
            (strText.empty() ? "" : "\n") + (strLine.empty() ? strLine : m_translate(strLine));
    }
    return strText.empty() ? std::string() : Wrapped(strText);
}

std::string CWrappingFormatter::make_usage(const CLI::App* pApp, std::string strName) const {
    if (pApp->get_parent() == nullptr) {
        // Only the root app has no parent. Its usage line goes out as given, neither translated
        // nor wrapped.
        return get_label("Usage") + ": " + m_strRootUsage + "\n";
    }
    return CLI::Formatter::make_usage(pApp, strName);
}

std::string CWrappingFormatter::Row(const std::string& strName, const std::string& strHelp) {
    std::string strOut = "  " + strName;
    const std::vector<std::string> lines = WrapWords(strHelp, kHelpWidth - kNameColumn);
    // A name needs at least one blank after it. With the two leading blanks, 23 characters still
    // fit before column 26; from 24 on, the help starts on the next line.
    if (strOut.size() + 1 > kNameColumn && !lines.empty())
        strOut += "\n" + std::string(kNameColumn, ' ');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) strOut += "\n" + std::string(kNameColumn, ' ');
        // Pads a short name only. After a long one, strOut already exceeds the column and ends in
        // the padding added above.
        if (i == 0 && strOut.size() < kNameColumn) strOut.resize(kNameColumn, ' ');
        strOut += lines[i];
    }
    return strOut + "\n";
}

int EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i bytes of a and the first j of b. Row and column
    // 0 count pure insertions or deletions.
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int nCost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + nCost});
            // Two neighbouring letters swapped cost 1 instead of two replacements: "isntall" is 1
            // away from "install".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string NearestName(const std::string& strTyped, const std::vector<std::string>& candidates) {
    std::string strBest;
    int nBest = 0;
    std::vector<std::string> starts;
    for (const std::string& strCandidate : candidates) {
        // Beginnings are gathered separately because their distance is often too large: "inst" is
        // 3 away from "install", which allows 2.
        if (strTyped.size() >= 3 && strCandidate.rfind(strTyped, 0) == 0)
            starts.push_back(strCandidate);
        const int nDistance = EditDistance(strTyped, strCandidate);
        // One slip in a short name, two in a longer one; never more than half.
        const int nAllowed = std::min<int>(strCandidate.size() >= 6 ? 2 : 1,
                                           static_cast<int>(strCandidate.size()) / 2);
        // The limit follows the candidate's length: 1 letter allows 0 slips, 4 allow 1, 7 allow 2.
        // On a tie the earlier candidate stays.
        if (nDistance <= nAllowed && (strBest.empty() || nDistance < nBest)) {
            strBest = strCandidate;
            nBest = nDistance;
        }
    }
    // A beginning counts only when no candidate was near enough, and two matching beginnings give
    // no suggestion.
    if (strBest.empty() && starts.size() == 1) return starts.front();
    return strBest;
}

std::vector<std::string> OptionNamesOf(const CLI::App& app, bool bAllSpellings) {
    std::vector<std::string> names;
    for (const CLI::Option* pOption : app.get_options()) {
        // An option that can also be given by position is left out entirely, even if it has dashed
        // names.
        if (pOption->get_positional()) continue;
        const std::vector<std::string>& longNames = pOption->get_lnames();
        for (std::size_t i = 0; i < longNames.size() && (i == 0 || bAllSpellings); ++i) {
            names.push_back("--" + longNames[i]);
        }
        for (const std::string& strName : pOption->get_snames()) names.push_back("-" + strName);
    }
    return names;
}

}  // namespace command_line_help
