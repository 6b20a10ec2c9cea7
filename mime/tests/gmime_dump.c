/* gmime_dump - the second reader of the MIME tests and benchmark: how GMime 3
 * sees messages, in the form the tests compare with mimedump.
 *
 *   gmime_dump [--lf] FILE...
 *       One line per leaf part, depth first, descending into attached
 *       messages: content type, file name, size and SHA-256 of the content
 *       after transfer decoding, tab-separated. With --lf, line ends (CR LF
 *       and lone CR) of every leaf that is not Base64 or uuencoded are
 *       counted and digested as LF. Before each file's lines: "# FILE"; a
 *       file that cannot be read or parsed prints "# FILE<TAB>error".
 *   gmime_dump --rounds N FILE...
 *       The benchmark form: load every file N times, decode and digest every
 *       leaf, and print "SECONDS LEAVES FAILURES DIGEST" once, where DIGEST
 *       is the SHA-256 of the leaf lines of the last round.
 * Digests are taken with OpenSSL, as mimedump does, so the benchmark
 * compares the readers and not two SHA-256 implementations.
 * Exit code: 0, 1 when a file failed, 2 for a usage error. */
#include <fcntl.h>
#include <gmime/gmime.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct walk {
    gboolean lf;          /* normalise line ends */
    gboolean quiet;       /* benchmark: no per-leaf output */
    EVP_MD_CTX *summary;  /* digest of all leaf lines */
    long leaves;
};

static EVP_MD_CTX *sha256_new(void)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), NULL);
    return ctx;
}

/* sha256_finish - the hexadecimal digest into hex (65 bytes); frees ctx. */
static void sha256_finish(EVP_MD_CTX *ctx, char *hex)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    for (unsigned i = 0; i < len; ++i)
        sprintf(hex + 2 * i, "%02x", md[i]);
}

/* feed_lf - pass data to the checksum with CR LF and lone CR made LF; *cr
 * remembers a CR at the end of the previous piece. Returns the bytes fed. */
static gsize feed_lf(EVP_MD_CTX *sum, const unsigned char *p, gsize n, gboolean *cr)
{
    unsigned char out[8192];
    gsize used = 0, total = 0;
    for (gsize i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (*cr) {
            *cr = FALSE;
            if (c == '\n')
                continue;
        }
        if (c == '\r') {
            *cr = TRUE;
            c = '\n';
        }
        out[used++] = c;
        if (used == sizeof(out)) {
            EVP_DigestUpdate(sum, out, used);
            total += used;
            used = 0;
        }
    }
    EVP_DigestUpdate(sum, out, used);
    return total + used;
}

static void leaf(struct walk *w, GMimePart *part)
{
    GMimeContentType *ct = g_mime_object_get_content_type(GMIME_OBJECT(part));
    char *type = ct ? g_mime_content_type_get_mime_type(ct) : g_strdup("text/plain");
    const char *name = g_mime_part_get_filename(part);
    GMimeContentEncoding enc = g_mime_part_get_content_encoding(part);
    gboolean lf = w->lf && enc != GMIME_CONTENT_ENCODING_BASE64 && enc != GMIME_CONTENT_ENCODING_UUENCODE;
    EVP_MD_CTX *sum = sha256_new();
    guint64 size = 0;
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (content) {
        GMimeStream *decoded = g_mime_stream_filter_new(g_mime_data_wrapper_get_stream(content));
        GMimeContentEncoding from = g_mime_data_wrapper_get_encoding(content);
        if (from != GMIME_CONTENT_ENCODING_DEFAULT) {
            GMimeFilter *f = g_mime_filter_basic_new(from, FALSE);
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded), f);
            g_object_unref(f);
        }
        g_mime_stream_reset(g_mime_data_wrapper_get_stream(content));
        static unsigned char buf[65536];
        gboolean cr = FALSE;
        ssize_t n;
        while ((n = g_mime_stream_read(decoded, (char *)buf, sizeof(buf))) > 0) {
            if (lf) {
                size += feed_lf(sum, buf, (gsize)n, &cr);
            } else {
                EVP_DigestUpdate(sum, buf, (size_t)n);
                size += (guint64)n;
            }
        }
        g_object_unref(decoded);
    }
    char *lower = g_ascii_strdown(type, -1);
    /* Tabs and line breaks in a name become blanks, so a leaf stays one line. */
    char *shown = g_strdup(name ? name : "");
    for (char *c = shown; *c; ++c)
        if (*c == '\t' || *c == '\r' || *c == '\n')
            *c = ' ';
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    sha256_finish(sum, hex);
    char *line = g_strdup_printf("%s\t%s\t%llu\t%s\n", lower, shown, (unsigned long long)size, hex);
    g_free(shown);
    EVP_DigestUpdate(w->summary, line, strlen(line));
    if (!w->quiet)
        fputs(line, stdout);
    w->leaves++;
    g_free(line);
    g_free(lower);
    g_free(type);
}

static void walk_object(struct walk *w, GMimeObject *o)
{
    if (!o)
        return;
    if (GMIME_IS_MULTIPART(o)) {
        int n = g_mime_multipart_get_count(GMIME_MULTIPART(o));
        for (int i = 0; i < n; ++i)
            walk_object(w, g_mime_multipart_get_part(GMIME_MULTIPART(o), i));
    } else if (GMIME_IS_MESSAGE_PART(o)) {
        GMimeMessage *m = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o));
        if (m)
            walk_object(w, g_mime_message_get_mime_part(m));
    } else if (GMIME_IS_PART(o)) {
        leaf(w, GMIME_PART(o));
    }
}

/* load - parse one file and walk it; FALSE when it cannot be read or parsed. */
static gboolean load(struct walk *w, const char *path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return FALSE;
    GMimeStream *in = g_mime_stream_fs_new(fd);
    GMimeParser *parser = g_mime_parser_new_with_stream(in);
    GMimeMessage *msg = g_mime_parser_construct_message(parser, NULL);
    if (msg) {
        walk_object(w, g_mime_message_get_mime_part(msg));
        g_object_unref(msg);
    }
    g_object_unref(parser);
    g_object_unref(in);
    return msg != NULL;
}

int main(int argc, char **argv)
{
    struct walk w = {FALSE, FALSE, NULL, 0};
    int rounds = 0, first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (strcmp(argv[first], "--lf") == 0) {
            w.lf = TRUE;
        } else if (strcmp(argv[first], "--rounds") == 0 && first + 1 < argc) {
            rounds = atoi(argv[++first]);
        } else if (strcmp(argv[first], "--help") == 0) {
            printf("usage: gmime_dump [--lf] FILE...\n       gmime_dump --rounds N FILE...\n");
            return 0;
        } else {
            fprintf(stderr, "gmime_dump: unknown option %s\n", argv[first]);
            return 2;
        }
    }
    if (first >= argc || (rounds < 0)) {
        fprintf(stderr, "usage: gmime_dump [--lf] FILE...\n       gmime_dump --rounds N FILE...\n");
        return 2;
    }
    g_mime_init();
    int status = 0;
    if (rounds == 0) {
        w.summary = sha256_new();
        for (int i = first; i < argc; ++i) {
            printf("# %s\n", argv[i]);
            if (!load(&w, argv[i])) {
                printf("# %s\terror\n", argv[i]);
                status = 1;
            }
        }
        EVP_MD_CTX_free(w.summary);
    } else {
        w.quiet = TRUE;
        long failures = 0;
        struct timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        for (int r = 0; r < rounds; ++r) {
            if (w.summary)
                EVP_MD_CTX_free(w.summary);
            w.summary = sha256_new();
            w.leaves = 0;
            failures = 0;
            for (int i = first; i < argc; ++i)
                if (!load(&w, argv[i]))
                    ++failures;
        }
        clock_gettime(CLOCK_MONOTONIC, &b);
        char hex[2 * EVP_MAX_MD_SIZE + 1];
        sha256_finish(w.summary, hex);
        printf("%.6f %ld %ld %s\n", (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9, w.leaves,
               failures, hex);
        status = failures ? 1 : 0;
    }
    g_mime_shutdown();
    return status;
}
