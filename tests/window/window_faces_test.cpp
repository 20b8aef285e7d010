// The faces the window, its boxes and its file dialog are drawn in: the probe opens each in a
// child process whose fontconfig knows only the fonts it is given, the window package's own or
// the system's, and says what they came out in.
#include "test_site.h"

#include "support/program_run.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace harvester::testing {
namespace {

namespace fs = std::filesystem;

// Where fonts-liberation2, the font the window's package depends on, puts its files.
const fs::path package_fonts = "/usr/share/fonts/truetype/liberation2";

// A fontconfig configuration that knows the fonts of `fonts` alone, with the system's rules.
fs::path fontconfig_file(const fs::path& folder, const fs::path& fonts)
{
    const fs::path file = folder / "fonts.conf";
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n"
                           "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                           "<fontconfig>\n"
                           "  <dir>"
                        << fonts.string()
                        << "</dir>\n"
                           "  <cachedir>"
                        << (folder / "cache").string()
                        << "</cachedir>\n"
                           "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
                           "</fontconfig>\n";
    return file;
}

// The probe's lines "<what>\t<faces>" by what.
std::map<std::string, std::string> faces_told(const std::string& out)
{
    std::map<std::string, std::string> faces;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            faces[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return faces;
}

struct FontsRow {
    const char* fonts;
    std::optional<fs::path> only; // the fonts fontconfig knows; none: the system's
    const char* face;             // every widget's face; empty: any proportional one
};

TEST(WindowFaces, BoxesAndTheFileDialogAreDrawnInAProportionalFace)
{
    if (!fs::exists(package_fonts / "LiberationSans-Regular.ttf"))
        GTEST_SKIP() << "fonts-liberation2 is not installed";
    const FontsRow rows[] = {
        {"the package's fonts alone", package_fonts, "Liberation Sans proportional"},
        {"the system's fonts", std::nullopt, ""},
    };
    for (const FontsRow& row : rows) {
        SCOPED_TRACE(row.fonts);
        HarvestFolder folder;
        TempFolder config;
        ScopedEnvironment environment;
        if (row.only)
            environment.set("FONTCONFIG_FILE", fontconfig_file(config.path(), *row.only).string());
        const ProgramOutcome outcome =
            run_program(HARVESTER_WINDOW_PROBE, {"-platform", "offscreen", "faces"}, config.path());
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;

        const std::map<std::string, std::string> faces = faces_told(outcome.out);
        for (const char* what :
             {"message box", "error box", "question box", "file dialog", "window"}) {
            SCOPED_TRACE(what);
            ASSERT_EQ(faces.count(what), 1u) << outcome.out;
            const std::string& face = faces.at(what);
            if (*row.face != '\0') {
                EXPECT_EQ(face, row.face);
            }
            EXPECT_EQ(face.find(" fixed"), std::string::npos) << face;
        }
    }
}

} // namespace
} // namespace harvester::testing
