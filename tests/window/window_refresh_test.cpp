// The window started with --refresh, as with --update: a click fetches every stored product
// again and rewrites in place the record whose picture changed (on a site that tells by an ETag),
// and nothing else.
#include "recording_dialogs.h"
#include "test_site.h"
#include "window/form1.h"
#include "window/status_line.h"
#include "window/stop_request.h"

#include "support/temp_folder.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harvester::testing {
namespace {

Reply reply_of(std::string body, const std::string& etag)
{
    Reply reply;
    reply.body = std::move(body);
    reply.headers = {{"ETag", etag}};
    return reply;
}

TEST(WindowOptions, ARefreshRewritesTheRecordWhosePictureChanged)
{
    TestSite site;
    const ByteString address = site.add_category("cat", "Cat", {"One", "Two"});
    HarvestFolder folder;
    RecordingDialogs dialogs;
    HarvestSettings refresh;
    refresh.update = true;
    refresh.refresh = true;
    TForm1 form(refresh);
    harvester::stop_requested = 0;
    form.set_dialogs(dialogs);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.Edit1->setText(QString::fromLatin1(address.data(), qsizetype(address.size())));
    site.serve("img/cat-2.jpg", reply_of("picture of cat-2", "\"v1\""));

    QTest::mouseClick(form.Button1, Qt::LeftButton); // the first harvest
    ASSERT_EQ(read_file(folder / "images/00000002.jpg"), "picture of cat-2");
    site.serve("img/cat-2.jpg", reply_of("picture of cat-2, repainted", "\"v2\""));
    site.forget_requests();
    QTest::mouseClick(form.Button1, Qt::LeftButton);

    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(site.requested("/descr/cat-1.html"));
    EXPECT_EQ(folder.stored_names(), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(folder.stored_numbers(), (std::vector<int>{1, 2}));
    EXPECT_EQ(read_file(folder / "images/00000001.jpg"), "picture of cat-1");
    EXPECT_EQ(read_file(folder / "images/00000002.jpg"), "picture of cat-2, repainted");
    EXPECT_EQ(form.Label1->text(), QStringLiteral("Категория залита"));
}

} // namespace
} // namespace harvester::testing
