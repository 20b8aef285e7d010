#pragma once

#include "support/http_server.h"
#include "support/temp_folder.h"
#include "text/byte_string.h"

#include <filesystem>
#include <string>
#include <vector>

namespace harvester::testing {

// A working folder made by make_working_folder (support/sandbox.h) in a fresh temporary folder,
// its table made from the store's schema. It is the working directory while it lives.
class HarvestFolder {
public:
    HarvestFolder();

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }

    // The Name and Number columns of the product table, in stored order.
    std::vector<std::string> stored_names() const;
    std::vector<int> stored_numbers() const;

private:
    TempFolder folder_;
    WorkingDirectory working_directory_;
};

// Listing and product pages of http://www.zevaro.com/, served by a loopback server that the
// fetches reach as their proxy.
class TestSite {
public:
    TestSite();

    // Serves a category at http://www.zevaro.com/<slug>.html whose listing has one row per
    // name, each with a product page and a picture. Its second listing page (?page_=1) links
    // on to a further page when `finished`, so that the run ends in the finished look.
    // Gives the category's address.
    ByteString add_category(const std::string& slug, const ByteString& category,
                            const std::vector<ByteString>& names, bool finished = false);

    // Serves a category of several listing pages: page k lists `pages[k]` as add_category does
    // and links to page k + 1, the last page to none. Gives the category's address.
    ByteString add_paged_category(const std::string& slug, const ByteString& category,
                                  const std::vector<std::vector<ByteString>>& pages);

    // Answers http://www.zevaro.com/<path> with `reply` from now on.
    void serve(const std::string& path, Reply reply);

    std::vector<std::string> targets() const { return server_.targets(); }
    // Holds the answers (HttpServer::hold_answers): a program fetching one page at a time
    // waits for `at_most`; a count of 0 lets them go.
    void hold_answers(std::size_t count, std::chrono::milliseconds at_most)
    {
        server_.hold_answers(count, at_most);
    }
    void forget_requests() { server_.forget_requests(); }
    // True when some request asked for a target that contains `part`.
    bool requested(const std::string& part) const;

private:
    // The table line of `names`, serving each row's product page and picture; `first` numbers
    // the first of them.
    std::string rows_of(const std::string& slug, const std::vector<ByteString>& names,
                        std::size_t first = 1);

    HttpServer server_;
    ProxyEnvironment proxy_;
};

} // namespace harvester::testing
