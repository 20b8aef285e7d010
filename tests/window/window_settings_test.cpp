// The window started with harvest settings: over several connections it shows the same status
// texts in the same order, and stores the same, as with one; it reads every listing page, and
// keeps a folder current, when asked to; a stop cuts a slow answer after the grace it is given.
#include "recording_dialogs.h"
#include "store/postgres/pg_schema.h"
#include "support/pg_test_database.h"
#include "test_site.h"
#include "window/form1.h"
#include "window/status_line.h"
#include "window/stop_request.h"

#include "fetch/page_fetcher.h"
#include "support/test_database.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace harvester::testing {
namespace {

// The window, noting every status text a run gives it.
class RecordingForm : public TForm1 {
public:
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
    std::string last_picture; // of record 12, where there is one
    QString last_text;
};

// A click on "Слить раздел" with `address` in a fresh folder, in a window made with `settings`.
WindowHarvest harvest_in_window(const HarvestSettings& settings, const ByteString& address)
{
    HarvestFolder folder;
    RecordingDialogs dialogs;
    RecordingForm form(settings);
    harvester::stop_requested = 0;
    form.set_dialogs(dialogs);
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    form.Edit1->setText(QString::fromLatin1(address.data(), qsizetype(address.size())));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_TRUE(dialogs.boxes.empty());
    return {form.status_texts, folder.stored_names(), folder.stored_numbers(),
            std::filesystem::exists(folder / "images/00000012.jpg")
                ? read_file(folder / "images/00000012.jpg")
                : std::string(),
            form.Label1->text()};
}

WindowHarvest harvest_in_window(int connections, const ByteString& address)
{
    HarvestSettings settings;
    settings.fetch.connections = connections;
    return harvest_in_window(settings, address);
}

TEST(WindowConnections, EightConnectionsShowAndStoreWhatOneDoes)
{
    TestSite site;
    std::vector<ByteString> names;
    for (int i = 1; i <= 12; ++i)
        names.push_back("Product " + std::to_string(i));
    const ByteString address = site.add_category("many", "Many", names, true);

    const WindowHarvest one = harvest_in_window(1, address);
    ASSERT_EQ(one.names.size(), 12u);
    ASSERT_EQ(one.status_texts.size(), 13u); // a row each, then "Категория залита"
    const WindowHarvest eight = harvest_in_window(8, address);

    EXPECT_EQ(eight.status_texts, one.status_texts);
    EXPECT_EQ(eight.names, one.names);
    EXPECT_EQ(eight.numbers, one.numbers);
    EXPECT_EQ(eight.last_picture, one.last_picture);
    EXPECT_EQ(eight.last_text, one.last_text);
}

TEST(WindowOptions, EveryListingPageIsHarvestedWhenAskedFor)
{
    TestSite site;
    const ByteString address =
        site.add_paged_category("paged", "Paged", {{"A1", "A2"}, {"B1"}, {"C1", "C2"}});

    EXPECT_EQ(harvest_in_window(HarvestSettings{}, address).names,
              (std::vector<std::string>{"A1", "A2"}));

    HarvestSettings every_page;
    every_page.all_pages = true;
    for (const int connections : {1, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        every_page.fetch.connections = connections;
        const WindowHarvest harvest = harvest_in_window(every_page, address);
        EXPECT_EQ(harvest.names, (std::vector<std::string>{"A1", "A2", "B1", "C1", "C2"}));
        EXPECT_EQ(harvest.last_text, QStringLiteral("Категория залита"));
    }
}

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
        site.forget_requests();
        QTest::mouseClick(form.Button1, Qt::LeftButton);
    }
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(folder.stored_names(), (std::vector<std::string>{"One", "Two"}));
    EXPECT_FALSE(site.requested("/descr/"));
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Категория залита"));
}

TEST(WindowOptions, TheWindowHarvestsIntoASharedDatabaseWhenGivenOne)
{
    PgTestDatabase database;
    ASSERT_TRUE(prepare_database(database.connection_string()).size() > 0);
    TestSite site;
    const ByteString address = site.add_category("cat", "Cat", {"One", "Two"});
    HarvestSettings shared;
    shared.database = database.connection_string();
    const WindowHarvest harvest = harvest_in_window(shared, address);
    EXPECT_EQ(harvest.last_text, QStringLiteral("Категория залита"));
    // The records are in the database, none in the working folder's file.
    EXPECT_TRUE(harvest.names.empty());
    EXPECT_EQ(database.rows("SELECT number, name FROM zevaro_com_base ORDER BY append_order"),
              (std::vector<Row>{{"1", "One"}, {"2", "Two"}}));
}

TEST(WindowStop, AClickOnTheStopButtonDuringASlowAnswerIsSeenAndCutsItAfterItsGrace)
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    TestSite site;
    const ByteString address = site.add_category("pumps", "Pumps", {"Alpha", "Beta"});
    // Alpha's page would take a minute to come, a byte each 50 ms.
    Reply slow;
    slow.body = "<HTML>\r\n" + std::string(1200, 'x') + "\r\n</HTML>\r\n";
    slow.drip = 1;
    slow.pace = 50ms;
    site.serve("descr/pumps-1.html", slow);
    HarvestFolder folder;
    RecordingDialogs dialogs;
    HarvestSettings settings;
    settings.fetch.timeouts.after_stop = 1s;
    TForm1 form(settings);
    harvester::stop_requested = 0;
    form.set_dialogs(dialogs);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.Edit1->setText(QString::fromLatin1(address.data(), qsizetype(address.size())));

    // The click comes while Alpha's page is on its way: the window handles it during the
    // transfer, not when the page has come.
    std::optional<Clock::time_point> clicked;
    QTimer::singleShot(2s, &form, [&] {
        clicked = Clock::now();
        QTest::mouseClick(form.Button2, Qt::LeftButton);
    });
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    const Clock::time_point ended = Clock::now();

    ASSERT_TRUE(clicked);
    EXPECT_LT(ended - *clicked, 10s);
    EXPECT_TRUE(form.program_ended());
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(folder.stored_names(), std::vector<std::string>{"Alpha"});
    EXPECT_EQ(TestDatabase(folder / "zevaro.mdb")
                  .rows("SELECT page_fault, picture_fault FROM harvester_run_records"),
              (std::vector<Row>{{"cut by a stop", "cut by a stop"}}));
}

} // namespace
} // namespace harvester::testing
