// h264_parse [--slices] FILE: prints every sequence and picture parameter set of a raw H.264
// (Annex B) stream as "name : value" lines, in the order of the stream; with --slices also the
// first macroblock, type and quantizer of every coded slice. A command line over the codec library.

#include "codec/h264_stream_reader.h"

#include <cstdio>
#include <cstring>

namespace {

void printFields(const SyntaxFields &fields)
{
    for (const SyntaxField &field : fields)
        std::printf("%s : %lld\n", field.first.constData(), static_cast<long long>(field.second));
}

} // namespace

int main(int argc, char **argv)
{
    const bool slices = argc == 3 && std::strcmp(argv[1], "--slices") == 0;
    if ((argc != 2 && !slices) || argv[argc - 1][0] == '\0') {
        std::fprintf(stderr,
                     "usage: h264_parse [--slices] FILE\n"
                     "Prints the fields of every SPS and PPS of a raw H.264 (Annex B) stream;\n"
                     "--slices: also first_mb_in_slice, slice_type and slice_qp of every coded slice.\n");
        return 2;
    }
    const char *path = argv[argc - 1];
    const H264StreamReader::Outcome outcome = H264StreamReader::read(
        QString::fromLocal8Bit(path), slices, [path](const H264StreamReader::Event &event) {
            const QByteArray error = event.error.toUtf8();
            if (event.unit == H264StreamReader::Unit::Slice) {
                if (!event.error.isEmpty()) {
                    std::fflush(stdout);
                    std::fprintf(stderr, "h264_parse: %s: damaged slice header: %s\n", path,
                                 error.constData());
                    return;
                }
                printFields(event.fields);
                return;
            }
            const bool sps = event.unit == H264StreamReader::Unit::Sps;
            std::printf("%s\n", sps ? "Sequence Parameter Set" : "Picture Parameter Set");
            printFields(event.fields);
            if (!event.error.isEmpty()) {
                std::fflush(stdout);
                std::fprintf(stderr, "h264_parse: %s: damaged %s: %s\n", path, sps ? "SPS" : "PPS",
                             error.constData());
            }
        });
    if (!outcome.ioError.isEmpty()) {
        std::fprintf(stderr, "h264_parse: cannot %s %s: %s\n", outcome.opened ? "read" : "open", path,
                     outcome.ioError.toLocal8Bit().constData());
        return 1;
    }
    std::fflush(stdout);
    // An empty file is an empty stream: nothing to print.
    if (outcome.bytes == 0)
        return 0;
    if (outcome.startCodes == 0) {
        std::fprintf(stderr, "h264_parse: %s is not an H.264 Annex-B stream (no start code found)\n", path);
        return 1;
    }
    if (outcome.parameterSets == 0 && outcome.damaged == 0) {
        std::fprintf(stderr, "h264_parse: %s holds no sequence or picture parameter set\n", path);
        return 1;
    }
    return outcome.damaged == 0 ? 0 : 1;
}
