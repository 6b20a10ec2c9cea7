/* gmime_bench - the peer of mime_bench: load each message with GMime 3 and
 * write every decoded leaf body to a file; prints the seconds taken.
 *   gmime_bench OUTDIR ROUNDS FILE... */
#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Counts every written part over all messages and rounds; taken modulo 64, the names cycle through
   part0 to part63, so the folder never holds more than 64 files. */
static int written = 0;
static const char *outdir;

/* Callback of g_mime_message_foreach: only GMimePart leaves with content are written, their
   content decoded through the data wrapper; containers and unopenable files are passed over. */
static void write_part(GMimeObject *parent, GMimeObject *part, gpointer data)
{
    (void)parent;
    (void)data;
    if (!GMIME_IS_PART(part))
        return;
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part));
    if (!content)
        return;
    char path[4096];
    snprintf(path, sizeof(path), "%s/part%d", outdir, written++ % 64);
    GMimeStream *out = g_mime_stream_fs_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, NULL);
    if (!out)
        return;
    g_mime_data_wrapper_write_to_stream(content, out);
    g_mime_stream_flush(out);
    g_object_unref(out);
}

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    outdir = argv[1];
    int rounds = atoi(argv[2]);
    g_mime_init();
    struct timespec a, b;
    /* The clock starts after g_mime_init and covers every round. */
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int r = 0; r < rounds; ++r) {
        for (int i = 3; i < argc; ++i) {
            GMimeStream *in = g_mime_stream_fs_open(argv[i], O_RDONLY, 0, NULL);
            /* A file that cannot be opened is skipped in each round. */
            if (!in)
                continue;
            GMimeParser *parser = g_mime_parser_new_with_stream(in);
            GMimeMessage *msg = g_mime_parser_construct_message(parser, NULL);
            if (msg) {
                g_mime_message_foreach(msg, write_part, NULL);
                g_object_unref(msg);
            }
            g_object_unref(parser);
            g_object_unref(in);
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    printf("%.6f\n", (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9);
    g_mime_shutdown();
    return 0;
}
