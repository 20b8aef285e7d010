// The window harvesting over several connections shows the same status texts in the same
// order, and stores the same, as with one.
#include "recording_dialogs.h"
#include "test_site.h"
#include "window/form1.h"
#include "window/status_line.h"
#include "window/stop_request.h"

#include "fetch/page_fetcher.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace harvester::testing {
namespace {

// The window, noting every status text a run gives it.
class RecordingForm : public TForm1 {
public:
    // Records each status text a run sets, in order, before passing it on to the real window.
    explicit RecordingForm(const HarvestSettings& settings) : TForm1(settings) {}
    void set_status_text(const ByteString& text) override
    {
        status_texts.push_back(text);
        TForm1::set_status_text(text);
    }
    std::vector<ByteString> status_texts;
};

struct WindowHarvest {
    std::vector<ByteString> status_texts;
    std::vector<std::string> names;
    std::vector<int> numbers;
    std::string last_picture;
    QString last_text;
};

// Each call makes its own working folder, dialogs and window with `connections` set, clears any
// earlier stop request, then harvests `address` with one click and gathers what the window showed
// and what was stored.
WindowHarvest harvest_in_window(int connections, const ByteString& address)
{
    HarvestFolder folder;
    RecordingDialogs dialogs;
    HarvestSettings settings;
    settings.fetch.connections = connections;
    RecordingForm form(settings);
    harvester::stop_requested = 0;
    form.set_dialogs(dialogs);
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    form.Edit1->setText(QString::fromLatin1(address.data(), qsizetype(address.size())));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_TRUE(dialogs.boxes.empty());
    // The stored picture is read back so that the file contents, and not only the table, can be
    // compared between runs.
    return {form.status_texts, folder.stored_names(), folder.stored_numbers(),
            read_file(folder / "images/00000012.jpg"), form.Label1->text()};
}

// Twelve rows with the finished last page: one connection gives the reference run, and eight
// connections must match it in the order of status texts, the stored names and numbers, the
// picture file and the final text.
TEST(WindowConnections, EightConnectionsShowAndStoreWhatOneDoes)
{
    TestSite site;
    std::vector<ByteString> names;
    for (int i = 1; i <= 12; ++i)
        names.push_back("Product " + std::to_string(i));
    const ByteString address = site.add_category("many", "Many", names, true);

    const WindowHarvest one = harvest_in_window(1, address);
    // Asserts the reference run's sizes first, so that a broken single-connection run cannot make
    // the comparison pass on empty results.
    ASSERT_EQ(one.names.size(), 12u);
    ASSERT_EQ(one.status_texts.size(), 13u); // a row each, then "Категория залита"
    const WindowHarvest eight = harvest_in_window(8, address);

    EXPECT_EQ(eight.status_texts, one.status_texts);
    EXPECT_EQ(eight.names, one.names);
    EXPECT_EQ(eight.numbers, one.numbers);
    EXPECT_EQ(eight.last_picture, one.last_picture);
    EXPECT_EQ(eight.last_text, one.last_text);
}

} // namespace
} // namespace harvester::testing
