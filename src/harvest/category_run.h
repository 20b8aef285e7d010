#pragma once

#include "fetch/page_fetcher.h"
#include "harvest/listing_reader.h"
#include "harvest/run_host.h"
#include "store/product_store.h"
#include "text/line_list.h"

#include <cstdint>

namespace harvester {

// What a run shows for an empty address field: "Поле для ввода адреса пустое!".
extern const ByteString empty_address_message;

enum class RunEnd {
    returned,      // the run is over; the window goes on
    program_ends,  // a stop request ended the program after a stored record
};

// Harvests the category whose address is in the host's address field: the rows of its first
// listing page become numbered records with their page copies and pictures; the page after it
// is fetched only to choose how the run ends. Failures are not caught: they leave run(), and
// the records stored before them stay stored. The run's start and end, and the faults of its
// fetches, go to the harvest log; while a fetch waits to try again the host handles its input.
class CategoryRun {
public:
    CategoryRun(RunHost& host, ProductStore& store);
    ~CategoryRun();
    CategoryRun(const CategoryRun&) = delete;
    CategoryRun& operator=(const CategoryRun&) = delete;

    RunEnd run();

private:
    enum class PageOutcome { read_rows, fetch_next, plain_end, finished_end };
    enum class RowOutcome { next_row, page_done, program_ends };

    // The run's ear for the fetcher.
    class FetchEvents : public page_fetcher::FetchListener {
    public:
        explicit FetchEvents(CategoryRun& run) : run_(run) {}
        void attempt_failed(const ByteString& address, const std::string& what) override;
        void waiting(const ByteString& address, std::chrono::milliseconds wait) override;
        void stayed_incomplete(const ByteString& address, const std::string& what) override;
        void wait_tick() override;

    private:
        void log(const ByteString& address, const std::string& what);
        CategoryRun& run_;
    };

    RunEnd run_steps();
    void log_end(const std::string& how);

    bool start();
    PageOutcome read_listing_page();
    RowOutcome store_next_row();
    void finish();

    RunHost& host_;
    ProductStore& store_;
    bool session_opened_ = false;
    bool started_ = false;
    FetchEvents events_{*this};
    page_fetcher::FetchListener* outer_listener_ = nullptr;
    std::int32_t first_number_ = 0;
    std::int32_t last_number_ = 0; // of the record stored last
    std::int64_t stored_ = 0;

    ByteString listing_address_;
    std::int32_t page_ = 0;
    std::int32_t number_ = 0;
    LineList lines_;
    ListingReader listing_;
    ByteString category_;
};

} // namespace harvester
