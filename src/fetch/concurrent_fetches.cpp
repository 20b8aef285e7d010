#include "fetch/concurrent_fetches.h"

#include "fetch/curl_handles.h"
#include "fetch/curl_transfer.h"
#include "fetch/memory_sink.h"
#include "fetch/retry_policy.h"
#include "fetch/session_access.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace harvester::page_fetcher {
namespace {

using Clock = std::chrono::steady_clock;

enum class Stage {
    queued,  // before its first attempt
    running, // an attempt is under way
    waiting, // before its next attempt
    done,
};

struct Fetch {
    ByteString address;
    Validators ask; // empty for a GET that asks nothing
    FetchListener* listener;
    Stage stage = Stage::queued;
    int retries_done = 0;
    Clock::time_point next_attempt{}; // not before
    Clock::time_point attempt_started{};
    MemorySink sink;
    bool first = false;     // starts before the fetches queued without it
    std::string last_fault; // of the attempt before, while the fetch waits for its next

    bool before_attempt() const { return stage == Stage::queued || stage == Stage::waiting; }
};

} // namespace

struct ConcurrentFetches::Impl {
    // The session's settings and cookie store, which outlives every handle below.
    std::optional<OpenSession> session;
    FetchListener* listener = nullptr;
    int connections = 1;
    CurlMulti multi;
    std::vector<CurlEasy> handles; // made as they are needed, up to `connections`
    std::vector<CURL*> free_handles;

    Id next_id = 1;
    std::map<Id, Fetch> fetches; // in the order they were queued
    // The attempt under way on each busy handle; declared after the fetches, whose sinks the
    // transfers feed, so that the transfers go first.
    struct Attempt {
        Id fetch;
        std::unique_ptr<Transfer> transfer;
    };
    std::map<CURL*, Attempt> attempts;
    // Answers that set a cookie, so far.
    std::uint64_t cookie_answers = 0;

    ~Impl() { drop_all(); }

    bool can_fetch() const { return session && multi; }

    CURL* take_handle()
    {
        if (free_handles.empty()) {
            if (static_cast<int>(handles.size()) >= connections)
                return nullptr;
            CurlEasy handle = open_fetch_handle(session->settings.timeouts, session->cookies.get(),
                                                session->settings.user_agent);
            if (!handle)
                return nullptr;
            free_handles.push_back(handle.get());
            handles.push_back(std::move(handle));
        }
        CURL* handle = free_handles.back();
        free_handles.pop_back();
        return handle;
    }

    // Ends the attempt on `handle`: out of the multi handle, its transfer gone, the handle free.
    void drop_attempt(CURL* handle)
    {
        curl_multi_remove_handle(multi.get(), handle);
        attempts.erase(handle);
        free_handles.push_back(handle);
    }

    void drop_all()
    {
        while (!attempts.empty())
            drop_attempt(attempts.begin()->first);
        fetches.clear();
    }

    // Starts the attempts that are due, those queued first before the others, each in the order
    // queued, while handles are free and the session's pace lets them: not before its next
    // start, and no more at once than the connections it has in use. Gives whether a fetch ended
    // meanwhile: one whose address cannot be opened, or, when libcurl gives no handle and no
    // attempt runs to free one, one that cannot be made.
    bool start_due_attempts(Clock::time_point now)
    {
        bool ended = end_stopped_fetches();
        if (!session)
            return ended;
        RequestPacer& pacer = *session->pacer;
        for (const bool first : {true, false})
            for (auto& [id, fetch] : fetches) {
                if (fetch.first != first || !fetch.before_attempt() || fetch.next_attempt > now)
                    continue;
                if (now < pacer.next_start()
                    || static_cast<int>(attempts.size()) >= pacer.connections_in_use(connections))
                    break;
                CURL* handle = take_handle();
                if (handle == nullptr && !attempts.empty())
                    break;
                if (handle != nullptr && start_attempt(id, fetch, handle)) {
                    pacer.request_started(now);
                    continue;
                }
                if (handle != nullptr)
                    free_handles.push_back(handle);
                fetch.stage = Stage::done;
                ended = true;
            }
        return ended;
    }

    FetchListener* listener_of(const Fetch& fetch) const
    {
        return fetch.listener != nullptr ? fetch.listener : listener;
    }

    // A fetch that waits for its next attempt when a stop is asked for ends with what its last
    // attempt brought. Gives whether one did.
    bool end_stopped_fetches()
    {
        bool ended = false;
        for (auto& [id, fetch] : fetches) {
            FetchListener* hears = listener_of(fetch);
            if (fetch.stage == Stage::waiting && hears != nullptr && hears->stop_requested()) {
                fetch.stage = Stage::done;
                fetch.sink.body.outcome.fault = fetch.last_fault;
                ended = true;
            }
        }
        return ended;
    }

    // False when there is nothing to run: the fetch then ends without a body.
    bool start_attempt(Id id, Fetch& fetch, CURL* handle)
    {
        if (fetch.retries_done > 0)
            fetch.sink.restart();
        fetch.sink.body.cookies_before = cookie_answers;
        fetch.attempt_started = Clock::now();
        // The caller drives the transfers in steps and handles its input between them.
        auto transfer =
            std::make_unique<Transfer>(handle, fetch.address, session->settings.timeouts,
                                       session->settings.max_size, fetch.sink,
                                       TransferWatch{listener_of(fetch), session->stop_grace.get(),
                                                     false, session->pacer},
                                       &fetch.ask);
        if (!transfer->can_run()) {
            fetch.sink.body.outcome.fault = transfer->not_run().what;
            return false;
        }
        if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK)
            return false;
        attempts.emplace(handle, Attempt{id, std::move(transfer)});
        fetch.stage = Stage::running;
        return true;
    }

    // Takes in the attempts libcurl has ended. Gives whether a fetch ended with them.
    bool collect_ended_attempts(Clock::time_point now)
    {
        bool ended = false;
        int queued_messages = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued_messages)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            // The message is gone once its handle leaves the multi handle.
            CURL* handle = message->easy_handle;
            const CURLcode result = message->data.result;
            auto attempt = attempts.extract(handle);
            curl_multi_remove_handle(multi.get(), handle);
            free_handles.push_back(handle);
            ended = end_attempt(fetches.at(attempt.mapped().fetch), *attempt.mapped().transfer,
                                result, now)
                    || ended;
        }
        return ended;
    }

    // Gives whether the fetch ended, rather than waiting for its next attempt.
    bool end_attempt(Fetch& fetch, Transfer& transfer, CURLcode result, Clock::time_point now)
    {
        // Also when the sink failed: the fetch then ends with what it brought.
        fetch.stage = Stage::done;
        const TransferFault fault = transfer.finish(result);
        if (fault.set_cookie)
            fetch.sink.body.cookie_set = ++cookie_answers;
        fetch.sink.body.outcome = {fault.what, fault.status, fault.validators};
        const RetryPolicy& retries = session->settings.retries;
        // The server's wait holds every connection.
        pace_after_attempt(*session->pacer, fault, fetch.retries_done, retries, connections,
                           fetch.attempt_started, listener_of(fetch));
        if (!fault.transient)
            return true;
        const std::optional<std::chrono::milliseconds> pause =
            after_failed_attempt(fetch.address, fault, fetch.retries_done, retries,
                                 listener_of(fetch));
        if (!pause)
            return true;
        fetch.last_fault = fault.what;
        ++fetch.retries_done;
        fetch.stage = Stage::waiting;
        fetch.next_attempt = now + *pause;
        return false;
    }

    bool any_left_to_drive() const
    {
        return std::any_of(fetches.begin(), fetches.end(),
                           [](const auto& entry) { return entry.second.stage != Stage::done; });
    }

    // When the first attempt that waits for its time (its own pause, or the session's pace) is
    // due; nullopt when none does. Attempts that are due only wait for a free connection.
    std::optional<Clock::time_point> next_timed_attempt(Clock::time_point now) const
    {
        std::optional<Clock::time_point> next;
        const Clock::time_point paced = session->pacer->next_start();
        for (const auto& [id, fetch] : fetches) {
            if (!fetch.before_attempt())
                continue;
            const Clock::time_point due = std::max(fetch.next_attempt, paced);
            if (due > now && (!next || due < *next))
                next = due;
        }
        return next;
    }
};

ByteString FetchedBody::text() const
{
    ByteString whole;
    for (const ByteString& piece : pieces)
        whole += piece;
    return whole;
}

std::int64_t FetchedBody::size() const
{
    if (spilled)
        return spilled->size();
    std::int64_t size = 0;
    for (const ByteString& piece : pieces)
        size += static_cast<std::int64_t>(piece.size());
    return size;
}

void FetchedBody::read(const std::function<void(const char* bytes, std::size_t count)>& take) const
{
    if (spilled) {
        spilled->read_back(take);
        return;
    }
    for (const ByteString& piece : pieces)
        take(piece.data(), piece.size());
}

ConcurrentFetches::ConcurrentFetches(int connections) : impl_(std::make_unique<Impl>())
{
    impl_->session = open_session_settings();
    if (impl_->session)
        impl_->listener = impl_->session->listener;
    impl_->connections = std::clamp(connections, 1, most_connections);
    if (!impl_->session)
        return;
    init_curl_library();
    impl_->multi.reset(curl_multi_init());
    if (!impl_->multi)
        return;
    // Idle connections are kept for the next fetches, as the session keeps its one. Kept in the
    // session's store, they are counted with the session's own one.
    const long most = impl_->connections + (impl_->session->connections_kept ? 1 : 0);
    curl_multi_setopt(impl_->multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, most);
    curl_multi_setopt(impl_->multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, most);
    curl_multi_setopt(impl_->multi.get(), CURLMOPT_MAXCONNECTS, most);
}

ConcurrentFetches::~ConcurrentFetches() = default;

ConcurrentFetches::Id ConcurrentFetches::start(const ByteString& address, FetchListener* listener,
                                               const ByteString& spill_path, const Validators& ask,
                                               bool first)
{
    const Id id = impl_->next_id++;
    Fetch& fetch = impl_->fetches[id];
    fetch.first = first;
    fetch.address = address;
    fetch.ask = ask;
    fetch.listener = listener;
    fetch.sink.spill_path = spill_path;
    if (!impl_->can_fetch()) {
        fetch.stage = Stage::done;
    } else if (*impl_->session->refused && (*impl_->session->refused)(address)) {
        // Refused by the session: no request goes out, and the fetch brings nothing.
        fetch.stage = Stage::done;
        fetch.sink.body.outcome.fault = *impl_->session->refusal;
    }
    return id;
}

bool ConcurrentFetches::done(Id id) const
{
    const auto found = impl_->fetches.find(id);
    return found != impl_->fetches.end() && found->second.stage == Stage::done;
}

void ConcurrentFetches::run_for(std::chrono::milliseconds most)
{
    Impl& impl = *impl_;
    const Clock::time_point end = Clock::now() + most;
    for (;;) {
        if (!impl.any_left_to_drive())
            return;
        bool ended = impl.start_due_attempts(Clock::now());
        if (!impl.attempts.empty()) {
            int still_running = 0;
            curl_multi_perform(impl.multi.get(), &still_running);
            ended = impl.collect_ended_attempts(Clock::now()) || ended;
        }
        const Clock::time_point now = Clock::now();
        if (ended || now >= end)
            return;

        // Sleeps until a transfer has news, an attempt is due, or the step is over.
        const std::optional<Clock::time_point> timed = impl.next_timed_attempt(now);
        Clock::time_point wake = std::min(end, now + wait_tick);
        if (timed)
            wake = std::min(wake, *timed);
        const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        curl_multi_poll(impl.multi.get(), nullptr, 0, static_cast<int>(timeout.count()), nullptr);
        if (timed && impl.listener != nullptr)
            impl.listener->wait_tick();
    }
}

FetchedBody ConcurrentFetches::take(Id id)
{
    Impl& impl = *impl_;
    const auto found = impl.fetches.find(id);
    if (found == impl.fetches.end())
        return {};
    FetchedBody body;
    if (found->second.stage == Stage::done) {
        body = std::move(found->second.sink.body);
    } else {
        for (auto& [handle, attempt] : impl.attempts) {
            if (attempt.fetch == id) {
                impl.drop_attempt(handle);
                break;
            }
        }
    }
    impl.fetches.erase(found);
    return body;
}

void ConcurrentFetches::cancel_all()
{
    impl_->drop_all();
}

} // namespace harvester::page_fetcher
