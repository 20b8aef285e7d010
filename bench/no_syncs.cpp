// A library for LD_PRELOAD that turns the syncs a program asks for into no-ops: the harvest
// with it shows what the syncs that make its records durable cost (bench/sync_bench.py).

#include <fcntl.h>
#include <sys/types.h>

extern "C" {

int fsync(int)
{
    return 0;
}

int fdatasync(int)
{
    return 0;
}

int syncfs(int)
{
    return 0;
}

int sync_file_range(int, off64_t, off64_t, unsigned int)
{
    return 0;
}

} // extern "C"
