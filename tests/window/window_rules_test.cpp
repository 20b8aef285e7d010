// The text rules of the window: the application title, the error box's full stop and the
// failure's cause below it.
#include "window/application_title.h"
#include "window/error_text.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace harvester {
namespace {

// The expected titles show the rule: the directory part and everything from the first dot are
// dropped, the first character stays as it is and the rest is lowercased. For example "vIVO" gives
// "vivo", and ".hidden" leaves nothing.
TEST(ApplicationTitle, FromTheProgramFileName)
{
    struct Row {
        QString program_file;
        QString title;
    };
    const Row rows[] = {
        {QStringLiteral("harvester"), QStringLiteral("harvester")},
        {QStringLiteral("VivodavEdiz.exe"), QStringLiteral("Vivodavediz")},
        {QStringLiteral("/usr/local/bin/VivodavEdiz.exe"), QStringLiteral("Vivodavediz")},
        {QStringLiteral("HARVESTER"), QStringLiteral("Harvester")},
        {QStringLiteral("vIVO"), QStringLiteral("vivo")},
        {QStringLiteral("Prog.tar.gz"), QStringLiteral("Prog")},
        {QStringLiteral("build.d/ToolName"), QStringLiteral("Toolname")},
        {QStringLiteral("ПРОГРАММА.exe"), QStringLiteral("Программа")},
        {QStringLiteral("1ABC"), QStringLiteral("1abc")},
        {QStringLiteral(".hidden"), QString()},
        {QString(), QString()},
    };
    for (const Row& row : rows)
        EXPECT_EQ(application_title(row.program_file), row.title)
            << "program file " << row.program_file.toStdString();
}

// A full stop is added only when the last byte, taken as unsigned, is above 0x2E. So "why?" (0x3F)
// gets one, while "abc!" (0x21), "x)" (0x29), "dash-" (0x2D) and "abc." (0x2E itself) do not. An
// empty message stays empty.
TEST(ErrorBoxText, FullStopAfterALastByteAbove2E)
{
    struct Row {
        std::string message;
        std::string shown;
    };
    const Row rows[] = {
        {"abc", "abc."},
        {"abc.", "abc."},
        {"abc!", "abc!"},
        {"why?", "why?."},
        {"", ""},
        {"x)", "x)"},
        {"1", "1."},
        {"note:", "note:."},
        {"ends in blank ", "ends in blank "},
        {"slash/", "slash/."},             // 2F, the first byte above "."
        {"dash-", "dash-"},                // 2D
        {"\xC0\xE1\xE2", "\xC0\xE1\xE2."}, // bytes above 7F count too
        // UTF-8 letters beyond ASCII end in a byte above 7F.
        {"Нет такого файла или каталога", "Нет такого файла или каталога."},
        {"/tmp/文件", "/tmp/文件."},
        {"List index out of bounds (3)", "List index out of bounds (3)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(error_box_text(row.message), row.shown)
            << "message " << ::testing::PrintToString(row.message);
}

// The cause goes after a '\n', unchanged. The message still gets its own full stop by the byte
// rule, and "(0)" ends in 0x29, so it gets none. An empty cause adds no line.
TEST(ErrorBoxText, TheCauseOnALineBelowTheMessage)
{
    struct Row {
        const char* what;
        std::string message;
        std::string detail;
        std::string shown;
    };
    const Row rows[] = {
        {"a fetch behind the index failure", "List index out of bounds (0)",
         "the category page http://www.zevaro.cm/x.html could not be fetched: host not found",
         "List index out of bounds (0)\nthe category page http://www.zevaro.cm/x.html could not "
         "be fetched: host not found"},
        {"the message gets its full stop, the cause stays as it is", "unable to open database file",
         "the database /srv/Папка/zevaro.mdb could not be opened",
         "unable to open database file.\nthe database /srv/Папка/zevaro.mdb could not be opened"},
        {"no cause", "abc", "", "abc."},
    };
    for (const Row& row : rows)
        EXPECT_EQ(error_box_text(row.message, row.detail), row.shown) << row.what;
}

} // namespace
} // namespace harvester
