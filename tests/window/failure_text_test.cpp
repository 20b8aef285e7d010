// Failure messages in the error box: a file's path with letters beyond ASCII and the system's
// description of the error show exactly as they are, under a Russian and a neutral locale.
#include "window_fixture.h"

#include "support/sandbox.h"
#include "support/scoped_environment.h"
#include "support/test_database.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>

namespace harvester::testing {
namespace {

namespace fs = std::filesystem;

const char* const neutral = "C.UTF-8";
const char* const russian = "ru_RU.UTF-8";

// Puts the whole process under the locale `name` for the object's lifetime, as LANG=name does
// at program start. LANGUAGE is set aside meanwhile, since it would give the system's texts a
// language other than the locale's. A locale that is not installed changes nothing.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr))
    {
        if (std::setlocale(LC_ALL, name) == nullptr)
            return;
        set_ = true;
        language_.unset("LANGUAGE");
    }
    ~ProcessLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;

    bool set() const { return set_; }

private:
    std::string saved_;
    ScopedEnvironment language_;
    bool set_ = false;
};

bool beyond_ascii(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

// The system's description of `error` under the locale in force, as strerror gives it.
std::string system_text(int error)
{
    return std::strerror(error);
}

// The error box's text, in UTF-8, for a message stated in UTF-8: the box adds a full stop.
std::string shown(const std::string& utf8_message)
{
    return utf8_message + ".";
}

class FailureText : public WindowWithSite {
protected:
    // Whether the row's locale is in force, the Russian one with its Russian texts; notes the
    // locales that could not be had, for the skip at the end.
    void note_locale(const ProcessLocale& locale, const char* name)
    {
        const bool had =
            locale.set() && (name != std::string(russian) || beyond_ascii(system_text(ENOENT)));
        if (!had && missing_.find(name) == std::string::npos)
            missing_ += std::string(missing_.empty() ? "" : ", ") + name;
    }

    // Set when a row's locale could not be had: that row ran under the locale in force.
    std::string missing_;
};

struct ListRow {
    const char* locale;
    const char* folder;
};

TEST_F(FailureText, ListFileThatCannotBeOpenedShowsItsPathAndTheSystemText)
{
    const ListRow rows[] = {
        {neutral, "Папка"},
        {neutral, "Ärger/文件"},
        {russian, "Папка"},
        {russian, "Ärger/文件"},
    };
    for (const ListRow& row : rows) {
        SCOPED_TRACE(std::string(row.locale) + ", folder " + row.folder);
        const ProcessLocale locale(row.locale);
        note_locale(locale, row.locale);
        const fs::path in = folder / row.locale / row.folder;
        fs::create_directories(in);
        const fs::path list = in / "нет.txt";
        dialogs.files.push_back(QString::fromStdString(list.string()));
        const std::size_t shown_before = dialogs.errors().size();
        click(form.Button3);

        ASSERT_EQ(dialogs.errors().size(), shown_before + 1);
        EXPECT_EQ(dialogs.errors().back().toStdString(),
                  shown("Cannot open file \"" + list.string() + "\". " + system_text(ENOENT)));
        EXPECT_TRUE(site.targets().empty());
    }
    if (!missing_.empty())
        GTEST_SKIP() << "not to be had, with its own system texts: " << missing_
                     << "; those rows ran under the locale in force";
}

// A working folder whose html/ cannot take the page copy: missing, or a file in its place.
struct PageCopyRow {
    const char* locale;
    const char* folder;
    bool html_is_a_file;
    int error; // what creating the copy fails with
};

TEST_F(FailureText, PageCopyThatCannotBeCreatedShowsItsPathAndTheSystemText)
{
    const ByteString address = site.add_category("pumps", "Pumps", {"Alpha"});
    const PageCopyRow rows[] = {
        {neutral, "Папка", false, ENOENT},
        {neutral, "Ärger/文件", true, ENOTDIR},
        {russian, "Папка", true, ENOTDIR},
        {russian, "Ärger/文件", false, ENOENT},
    };
    for (const PageCopyRow& row : rows) {
        SCOPED_TRACE(std::string(row.locale) + ", folder " + row.folder
                     + (row.html_is_a_file ? ", html a file" : ", no html"));
        const ProcessLocale locale(row.locale);
        note_locale(locale, row.locale);
        const fs::path work = folder / row.locale / row.folder;
        fs::create_directories(work);
        make_working_folder(work, store_schema());
        fs::remove(work / "html");
        if (row.html_is_a_file)
            write_file(work / "html", "");
        const WorkingDirectory in_work(work);
        type_address(address);
        const std::size_t shown_before = dialogs.errors().size();
        click(form.Button1);

        ASSERT_EQ(dialogs.errors().size(), shown_before + 1);
        const fs::path copy = fs::canonical(work) / "html" / "1.htm";
        EXPECT_EQ(dialogs.errors().back().toStdString(),
                  shown("Cannot create file \"" + copy.string() + "\". " + system_text(row.error)));
    }
    if (!missing_.empty())
        GTEST_SKIP() << "not to be had, with its own system texts: " << missing_
                     << "; those rows ran under the locale in force";
}

} // namespace
} // namespace harvester::testing
