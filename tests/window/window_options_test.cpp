// The window started with the harvest options: they reach its runs and its batches.
#include "recording_dialogs.h"
#include "test_site.h"
#include "window/form1.h"
#include "window/status_line.h"
#include "window/stop_request.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harvester::testing {
namespace {

// Harvests `address` with a click on "Слить раздел" in a window made with `settings`.
std::vector<std::string> harvest_in_window(const HarvestSettings& settings,
                                           const ByteString& address, QString& status)
{
    // A fresh working folder for each call, so the names returned come only from this one harvest.
    HarvestFolder folder;
    RecordingDialogs dialogs;
    TForm1 form(settings);
    harvester::stop_requested = 0;
    form.set_dialogs(dialogs);
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    form.Edit1->setText(QString::fromLatin1(address.data(), qsizetype(address.size())));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_TRUE(dialogs.boxes.empty());
    // The last status text is handed back through `status` for the caller to check.
    status = form.Label1->text();
    return folder.stored_names();
}

// Three listing pages. With default settings only the first page is harvested; with all_pages
// every page is harvested in page order, over one connection and over eight.
TEST(WindowOptions, EveryListingPageIsHarvestedWhenAskedFor)
{
    TestSite site;
    const ByteString address =
        site.add_paged_category("paged", "Paged", {{"A1", "A2"}, {"B1"}, {"C1", "C2"}});

    QString status;
    EXPECT_EQ(harvest_in_window({}, address, status), (std::vector<std::string>{"A1", "A2"}));

    HarvestSettings every_page;
    every_page.all_pages = true;
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        // The same settings object is reused, and only the connection count changes between the
        // two passes.
        every_page.fetch.connections = connections;
        EXPECT_EQ(harvest_in_window(every_page, address, status),
                  (std::vector<std::string>{"A1", "A2", "B1", "C1", "C2"}));
        EXPECT_EQ(status, QStringLiteral("Категория залита"));
    }
}

// One window with update set harvests the same category twice in one working folder. The second
// click must add no duplicate rows and fetch nothing under /descr/.
TEST(WindowOptions, AnUpdateStoresOnlyWhatWasNotStoredBefore)
{
    TestSite site;
    const ByteString address = site.add_category("cat", "Cat", {"One", "Two"});
    HarvestFolder folder;
    RecordingDialogs dialogs;
    HarvestSettings update;
    update.update = true;
    TForm1 form(update);
    harvester::stop_requested = 0;
    form.set_dialogs(dialogs);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.Edit1->setText(QString::fromLatin1(address.data(), qsizetype(address.size())));
    for (int click = 0; click < 2; ++click) {
        // Clears the recorded requests before each click, so the /descr/ check below looks only at
        // the second, updating run.
        site.forget_requests();
        QTest::mouseClick(form.Button1, Qt::LeftButton);
    }
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(folder.stored_names(), (std::vector<std::string>{"One", "Two"}));
    EXPECT_FALSE(site.requested("/descr/"));
    // The update run still ends by showing the category-done text.
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Категория залита"));
}

} // namespace
} // namespace harvester::testing
