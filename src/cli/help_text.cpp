/*
 * Holds the text that --help prints, as a single raw string literal that help_text returns
 * unchanged. The raw literal keeps the quotes, the alignment of the columns and the line breaks
 * exactly as they are typed here, so every line prints just as it appears in the source. The text
 * runs in a fixed order: the forms of the command line, a short description, the options, how
 * concurrent harvests and signals behave, and the table of exit statuses.
 */
#include "cli/help_text.h"

namespace harvester {

// Builds a new std::string from the same literal on every call, so each caller gets identical
// text. Nothing here derives the text from the option parsers, so an edit to an option has to be
// matched here by hand. Several statements correspond to code elsewhere in this program: the
// HARVESTER_DATABASE fallback in database_of, the K and M suffixes that rate_of accepts, the
// decimals that --wait takes, the single-line rule for --user-agent, and the encoding names that
// export_encoding_named accepts in any letter case.
std::string help_text()
{
    // Option descriptions start in a fixed column, and their continuation lines are indented to
    // that column. An option whose name with its argument is too long for that column, such as
    // --connect-timeout or --batch-name NAME, gets a line of its own, and its description starts
    // on the next line. The exit-status table at the end must stay in step with the codes the
    // commands return. For example, run_export gives 0 or 1, and run_export_files gives 0, 1, or
    // the usage-error status when no database is named.
    return R"(Usage: harvester                          the window, in the current folder
       harvester [OPTIONS] ADDRESS...     harvest each category address in turn
       harvester [OPTIONS] --batch FILE   harvest the category addresses of FILE, one a line
       harvester --init [-C DIR]          prepare a working folder
       harvester --init --database URL    prepare a shared PostgreSQL database
       harvester --verify [-C DIR] [--database URL]
                                          check the stored records' page copies and pictures
       harvester --desktop                the window, working in ~/Harvester
       harvester --export csv|jsonl [-C DIR] [--database URL] [--encoding ENC]
                 [--output FILE] [--run last | --batch last]
                                          write the table out for other programs
       harvester --export-files [-C DIR] [--database URL] [--run last | --batch last]
                                          write a shared database's page copies and pictures
                                          into html/ and images/
       harvester --changes [-C DIR] [--database URL] [--format text|csv|jsonl]
                 [--encoding ENC] [--output FILE] [--run last | --batch last | --since DAY]
                                          list what the updates found

Harvests categories of the catalogue into zevaro.mdb, html/ and images/ of the working folder.
Without ADDRESS, --batch, --init, --export or --changes the window opens, with the fetch and log
options given.

Options:
  -C, --folder DIR   work in DIR (default: the current folder)
  -q, --quiet        show no progress
      --batch FILE   harvest the lines of FILE, as the window's batch does
      --resume       continue where the last run of an address, or the last batch over
                     FILE, ended without coming to its normal end (stopped, failed or
                     killed), in the mode it began in (an update goes on as one): the rows
                     it stored are skipped, the rest follow as always; a batch also mends
                     the records of the categories it passes over whose files are no
                     longer as noted; after a normal end there is nothing to continue:
                     nothing is fetched or stored, and the exit status is 0; without
                     --resume every run starts over
      --all-pages    read every listing page of a category: page k + 1 follows page k as
                     long as page k links to a page past it (without it, the rows of the
                     category address's own page are read, as the window does); a
                     category of one page is harvested as always
      --max-pages N  read at most N listing pages of a category with --all-pages (default:
                     1000); a category cut short there makes the exit status 3
      --update       keep the folder current: a listing row that a run of the same address
                     stored whole before is not fetched or stored again, one stored
                     incomplete is fetched again and mended in place with what is no
                     worse than what it holds (as --resume does); only new products are
                     appended, numbered on from the table; a row whose name, summary or
                     picture address differs from its record's is fetched again and the
                     record rewritten in place, its old values kept in the records'
                     history; at the end of a category read whole, a stored product no
                     longer listed is noted gone (its record stays), and back when it is
                     listed again
      --refresh      an update that asks again for the product page and picture of every
                     stored record listed again, and rewrites the record in place only where
                     a value as it would be stored, or the picture's bytes, differ: an
                     unchanged record is not written at all; a file whose answer gave an
                     ETag or Last-Modified is asked for with If-None-Match or
                     If-Modified-Since, and kept as stored when the site answers 304; from
                     a site that gives neither, the picture is fetched again only when its
                     address changed; --resume continues a stopped refresh as one
      --init         make zevaro.mdb with its table, html/ and images/ where missing; with
                     --database, the tables of the database where missing instead
      --database URL harvest into the shared PostgreSQL database of URL (a libpq
                     connection string, postgresql://user@host/db or "host=... dbname=...";
                     default: the environment variable HARVESTER_DATABASE, or else zevaro.mdb
                     of the working folder); each record's page copy and picture are stored
                     in the database with it, and the working folder keeps only the log;
                     several harvesters may append to one table at once, and no record
                     number repeats
      --share-batch  with --batch FILE and --database: take the lines of FILE one at a time
                     from the database, shared with every harvester that runs the same FILE
                     there (the same bytes, at any path), so that each category is
                     harvested once; the line of a harvester that died is taken again and
                     continued
      --batch-name NAME
                     with --share-batch: share the batch of the list's bytes and NAME only,
                     kept apart from a batch of the same list under another name
      --desktop      open the window in ~/Harvester, prepared as --init does
      --verify       read the page copy and picture of every record in the run journal and
                     list, with its number, each one that is missing or not as it was
                     stored (another size or SHA-256), or that a mend cut short left beside
                     an entry noting the record incomplete, and the harvester --update that
                     mends them; changes nothing but, under the folder's lock, lets SQLite
                     roll back a commit that a kill or a power cut broke off; with
                     --database, the files the shared database keeps, against its journal
      --connections N
                     fetch the product pages and pictures of the rows ahead over N
                     connections at once, 1 to 16 (default: 1, one request at a time); what
                     is stored and written stays the same, row by row in listing order
      --retries N    try a fetch N more times after a transient network fault: an address
                     that cannot be reached, a transfer that breaks off or stalls, the
                     answers 408, 429, 500, 502, 503 and 504 (default: 2; 0 tries once)
      --retry-wait S wait S seconds before the second attempt, twice as long before each one
                     after, or as long as the server's Retry-After asks, up to 120 s
                     (default: 1)
      --connect-timeout S
                     give up connecting after S seconds (default: 60; 0: no limit)
      --timeout S    a transfer that receives nothing for S seconds has stalled (default: 60;
                     0: no limit)
      --max-time S   an attempt whose whole transfer takes longer than S seconds ends as a
                     transient fault (default: 300; 0: no limit)
      --max-size SIZE
                     fetch at most SIZE bytes of one answer, page or picture (K, M, G for
                     KiB, MiB, GiB; default: 64M): a larger one is cut there, not tried again,
                     and counts as incomplete
      --wait S       let at least S seconds (decimals allowed) pass between the starts of
                     any two requests to the site, whatever --connections is
      --random-wait  with --wait S, draw each wait between 0.5*S and 1.5*S
      --limit-rate RATE
                     receive at most RATE bytes a second over all connections together (K,
                     M for KiB, MiB: 200K, 1.5M)
      --robots       fetch the site's /robots.txt once at the harvest's start and obey it:
                     a disallowed page or picture is not requested and its record is
                     noted incomplete ("disallowed by robots.txt"), a disallowed category
                     fails, its Crawl-delay is the least --wait; a robots.txt that cannot
                     be fetched (5xx, unreachable) stops the harvest, a missing one (404)
                     allows everything
      --user-agent TEXT
                     send TEXT as the User-Agent of every request (default: ZI Redizevo)
      --log FILE     append the harvest log to FILE (default: harvester.log in the working
                     folder): each run's start and end, every failed attempt, every fetch
                     that stayed incomplete
      --export FORMAT
                     write the table zevaro_com_base out, its rows in the order they were
                     appended: csv (RFC 4180, under a header line of the column names) or
                     jsonl (JSON Lines, one object per row); it only reads, and never holds
                     a harvest up; with --database, the shared database's table, written as
                     zevaro.mdb's would be for the same records
      --changes      list the records' history that updates and refreshes noted: one line
                     per record appended, mended, changed (one per column: category, maker,
                     name, image_file, summary, page_text, picture), gone and back; it only
                     reads; with --database, the shared database's history
      --format FORMAT
                     the list of --changes as text (default: number, name, what changed,
                     old -> new shortened to a line), csv or jsonl (whole values under the
                     fields number, change, column, old, new, name, address, run, at)
      --since DAY    with --changes: the lines noted on DAY (2026-01-05, UTC) or later
      --encoding ENC the export's (or the list of changes') texts in utf-8 (default),
                     utf-8-bom (a byte-order mark first, for spreadsheets) or windows-1251,
                     the site's own bytes exactly; in any letter case, also utf8, cp1251 and
                     windows1251
      --output FILE  write the export (or the list of changes) to FILE, which appears once it
                     is whole (default: standard output)
      --run last     export the records of the last run only: those it appended or
                     mended, none it only skipped; with --changes, what the last run that
                     noted any found
      --batch last   export the records of the last batch only, as for --run last; with
                     --changes, what the runs of that batch found
      --export-files write the page copies and pictures the shared database keeps (of every
                     record, or with --run last or --batch last of those records) into
                     html/ and images/ of the working folder, byte for byte as a harvest
                     into zevaro.mdb writes them; without a database there is nothing to
                     write: a harvest into zevaro.mdb keeps them there already (exit
                     status 2)
  -h, --help         show this text
  -V, --version      show the version, and those of the libraries it runs with

One harvest at a time works in a folder: a harvest started in a folder where another one is
running stores and writes nothing and exits with 1.

Progress goes to stderr, the closing texts to stdout. The first SIGINT or SIGTERM stops the
harvest right after the next record is stored, a fetch still going on 5 s later cut there (an
incomplete record, which --resume and --update mend); a second one ends it at once.

Exit status:
  0    every run ended normally, or after a stop request, and every fetch was whole;
       or --resume found nothing to continue
  1    a run or an export ended with a failure (the message follows "harvester: " on
       stderr), another program harvests in the working folder, or the window was asked
       for and is not installed
  2    usage error: an unknown option, a missing argument, an empty address
  3    as 0, but at least one fetch of a stored record or a listing page was not whole: a
       transient fault after its last attempt, an answer of 400 or above, a transfer that
       broke off, was cut at --max-size or by a stop, was not tried again after a stop, a
       fault that is not tried again (too many redirects, ...); how many follows on
       stderr, the log names them; or --max-pages cut a category short; or --verify
       found no file damaged but a mend cut short
  4    --verify found a page copy or picture missing or changed
  130  a second SIGINT or SIGTERM ended the program at once
)";
}

} // namespace harvester
