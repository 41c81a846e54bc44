#pragma once
// What kestrel-update-cli and kestrel-update-service share of reading their
// command lines with CLI11: help laid out within 80 columns, and the name a
// mistyped command or option most likely meant.

#include <CLI/CLI.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace command_line_help {

constexpr std::size_t kHelpWidth = 80;
constexpr std::size_t kNameColumn = 26;

// Lines of at most nWidth bytes, broken at blanks; line breaks in the text stay.
std::vector<std::string> WrapWords(const std::string& strText, std::size_t nWidth);
std::string Wrapped(const std::string& strText, std::size_t nWidth = kHelpWidth);

// CLI11's layout, with every line kept within 80 columns.
class CWrappingFormatter : public CLI::Formatter {
public:
    // strRootUsage: the program's usage line, which CLI11 would make too vague.
    explicit CWrappingFormatter(std::string strRootUsage);

    // The help's texts are written in English; translate gives each in the
    // user's language (a heading, a description, a line of a footer).
    void SetTranslation(std::function<std::string(const std::string&)> translate);

    std::string make_help(const CLI::App* pApp, std::string strName,
                          CLI::AppFormatMode eMode) const override;
    std::string make_option(const CLI::Option* pOption, bool bPositional) const override;
    std::string make_group(std::string strGroup, bool bPositional,
                           std::vector<const CLI::Option*> options) const override;
    std::string make_subcommand(const CLI::App* pCommand) const override;
    std::string make_description(const CLI::App* pApp) const override;
    std::string make_footer(const CLI::App* pApp) const override;
    std::string make_usage(const CLI::App* pApp, std::string strName) const override;

private:
    static std::string Row(const std::string& strName, const std::string& strHelp);

    std::string m_strRootUsage;
    std::function<std::string(const std::string&)> m_translate;
};

// Damerau-Levenshtein (optimal string alignment): a swap is one slip.
int EditDistance(const std::string& a, const std::string& b);

// The nearest of the candidates to what was typed (a likely typing error or
// an unambiguous beginning); empty when none is near enough.
std::string NearestName(const std::string& strTyped, const std::vector<std::string>& candidates);

// The names of an app's options ("--dest", "-h"). For suggestions only the
// first long name counts: another spelling (--accept-license) is no second one.
std::vector<std::string> OptionNamesOf(const CLI::App& app, bool bAllSpellings);

}  // namespace command_line_help
