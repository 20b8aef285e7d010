// The two text rules of the window: the application title and the error box's full stop.
#include "window/application_title.h"
#include "window/error_text.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace harvester {
namespace {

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

} // namespace
} // namespace harvester
