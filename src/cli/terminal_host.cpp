/*
 * Lets a harvest report to the terminal. Closing lines go to out; messages and progress go to err,
 * either as one self-rewriting line or as one line per stored record. Any text written while a
 * progress line is showing first calls clear_progress, so the line is erased before the text
 * appears. Stop requests arrive through SIGINT and SIGTERM handlers that only bump a counter,
 * which stop_requested then reads.
 */
#include "cli/terminal_host.h"

#include "fetch/page_fetcher.h"
#include "text/cp1251.h"
#include "text/failure.h"

#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace harvester {

namespace {

// The number of stop signals received; 0 means no stop was asked for. It is sig_atomic_t because
// the handler writes it.
volatile std::sig_atomic_t stop_signals = 0;
volatile std::sig_atomic_t signals_quiet = 0;

// Only a counter update, write() and _exit() happen here, since these are safe inside a signal
// handler.
void on_stop_signal(int)
{
    stop_signals = stop_signals + 1;
    // The second signal ends the process at once with 130, without waiting for the harvest to
    // notice the stop.
    if (stop_signals >= 2)
        ::_exit(130);
    if (signals_quiet == 0) {
        static const char note[] =
            "\nharvester: stopping after the next record, its fetches cut 5 s from now; a second "
            "interrupt ends at once\n";
        // write() goes to the descriptor directly, bypassing stdio, which must not be used from a
        // handler.
        const ssize_t ignored = ::write(STDERR_FILENO, note, sizeof note - 1);
        (void)ignored;
    }
}

// The terminal's width in columns; 80 when it does not say.
std::size_t terminal_columns(std::FILE* stream)
{
    winsize size{};
    // If the ioctl fails, as it does when the stream is not a terminal, or reports 0 columns, the
    // width defaults to 80.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// At most `columns` characters of UTF-8 text, cut at a character's start.
std::string fit_to_columns(const std::string& text, std::size_t columns)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes are 10xxxxxx and are not counted. For "héllo" with 3 columns the
        // count passes 3 at byte 4, giving "hél".
        const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_character && ++characters > columns)
            return text.substr(0, i);
    }
    return text;
}

} // namespace

void write_text(std::FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    // Flushed at once so the progress line and its erasing show in order, even with a buffered
    // stream.
    std::fflush(stream);
}

void write_failure(std::FILE* err, const std::exception& failure)
{
    write_text(err, std::string("harvester: ") + failure.what() + "\n");
    const std::string detail = failure_detail(failure);
    if (!detail.empty())
        write_text(err, "harvester: " + detail + "\n");
}

TerminalHost::TerminalHost(std::FILE* out, std::FILE* err, Progress progress, bool resume)
    : out_(out), err_(err), progress_(progress), resume_(resume)
{
}

void TerminalHost::set_status_text(const ByteString& text)
{
    clear_progress();
    write_text(out_, cp1251_to_utf8(text) + "\n");
}

void TerminalHost::show_message(const ByteString& text)
{
    clear_progress();
    write_text(err_, "harvester: " + cp1251_to_utf8(text) + "\n");
}

bool TerminalHost::start_over_after_end(const std::string& what)
{
    // Without --resume, a finished run is simply started again and nothing is written.
    if (!resume_)
        return true;
    clear_progress();
    write_text(err_, "harvester: nothing to continue: " + what
                         + "; --update keeps the folder current with its categories\n");
    return false;
}

bool TerminalHost::stop_requested()
{
    return stop_signal_received();
}

void TerminalHost::page_found(std::int32_t page, std::int32_t pages)
{
    page_ = page;
    pages_ = pages;
}

void TerminalHost::pages_bounded(std::int32_t max_pages)
{
    // This flag is what later turns exit code 0 into 3.
    cut_short_ = true;
    clear_progress();
    write_text(err_, "harvester: the category links on past " + std::to_string(max_pages)
                         + " listing pages (--max-pages); its later pages were not read\n");
}

void TerminalHost::run_summarised(const RunSummary& summary)
{
    // This is recorded even when quiet, because the caller uses it to decide whether to print how
    // to continue.
    run_began_ = true;
    if (progress_ == Progress::none)
        return;
    clear_progress();
    write_text(err_, "run summary: " + summary.text() + "\n");
}

void TerminalHost::batch_summarised(const RunSummary& summary)
{
    if (progress_ == Progress::none)
        return;
    clear_progress();
    write_text(err_, "batch summary: " + summary.text() + "\n");
}

void TerminalHost::rows_found(std::int32_t count)
{
    rows_ = count;
    row_ = 0;
}

void TerminalHost::show_row(const ByteString& category, const ByteString& name)
{
    // Rows are counted in every mode, but only the rewritten line shows them.
    ++row_;
    if (progress_ != Progress::rewritten_line)
        return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    char rate[32];
    // The rate is records stored per second since the host was made: 30 records in 12 s gives
    // "2.5/s".
    std::snprintf(rate, sizeof rate, "%.1f/s", seconds > 0 ? double(stored_) / seconds : 0.0);
    const std::string page =
        page_ > 0 ? "page " + std::to_string(page_) + " of " + std::to_string(pages_) + ", "
                  : std::string();
    const std::string line = cp1251_to_utf8(category) + ": " + page + std::to_string(row_) + "/"
                             + std::to_string(rows_) + " " + cp1251_to_utf8(name) + "  " + rate;
    line_ = line;
    // A new row forgets the old wait, so the next check shows the wait again if it lasts.
    waiting_on_.clear();
    show_line();
}

void TerminalHost::handle_waiting_input()
{
    if (progress_ != Progress::rewritten_line || !line_showing_)
        return;
    const std::string waiting = page_fetcher::site_waiting_text();
    // The line is redrawn only when the wait text changes, not on every call.
    if (waiting == waiting_on_)
        return;
    waiting_on_ = waiting;
    show_line();
}

void TerminalHost::show_line()
{
    const std::string line =
        waiting_on_.empty() ? line_ : line_ + "  (waiting on the site: " + waiting_on_ + ")";
    const std::size_t columns = terminal_columns(err_);
    // The line is erased from the start, then redrawn one column short of the width, at least 1,
    // so it does not reach the terminal's last column.
    write_text(err_, "\r\x1b[K" + fit_to_columns(line, columns > 1 ? columns - 1 : 1));
    line_showing_ = true;
}

void TerminalHost::record_stored(const ProductRecord& record)
{
    ++stored_;
    // Stored records are counted for the rate in every mode, but printed only when each record
    // gets its own line.
    if (progress_ != Progress::line_per_record)
        return;
    write_text(err_, int_text(record.number) + "\t" + cp1251_to_utf8(record.category) + "\t"
                         + cp1251_to_utf8(record.name) + "\n");
}

void TerminalHost::clear_progress()
{
    if (!line_showing_)
        return;
    write_text(err_, "\r\x1b[K");
    line_showing_ = false;
}

void install_stop_signals(bool quiet)
{
    // Set before the handlers are installed, so the first signal already knows whether to stay
    // silent.
    signals_quiet = quiet ? 1 : 0;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by the signal restart instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool stop_signal_received()
{
    return stop_signals != 0;
}

} // namespace harvester
