// h264_parse [--slices] FILE: prints every sequence and picture parameter set of a raw H.264
// (Annex B) stream as "name : value" lines, in the order of the stream; with --slices also the
// first macroblock, type and quantizer of every coded slice.

#include "annexb_reader.h"
#include "parameter_sets.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int spsType = 7;
constexpr int ppsType = 8;
constexpr int sliceType = 1;
constexpr int idrSliceType = 5;

void print(const char *title, const Fields &fields)
{
    std::printf("%s\n", title);
    for (const Field &field : fields)
        std::printf("%s : %lld\n", field.first.c_str(), static_cast<long long>(field.second));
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
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file) {
        std::fprintf(stderr, "h264_parse: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }

    ParameterSetParser parser;
    int parameterSets = 0;
    int broken = 0;
    std::vector<int> wanted{spsType, ppsType};
    if (slices)
        wanted.insert(wanted.end(), {sliceType, idrSliceType});
    AnnexBReader reader(
        wanted,
        [&](const std::vector<uint8_t> &nal) {
            const int type = nal.front() & 0x1f;
            Fields fields;
            if (type == sliceType || type == idrSliceType) {
                try {
                    parser.parseSliceHeader(nal, fields);
                } catch (const std::exception &error) {
                    ++broken;
                    std::fflush(stdout);
                    std::fprintf(stderr, "h264_parse: %s: damaged slice header: %s\n", path, error.what());
                    return;
                }
                for (const Field &field : fields)
                    std::printf("%s : %lld\n", field.first.c_str(), static_cast<long long>(field.second));
                return;
            }
            try {
                if (type == spsType)
                    parser.parseSps(nal, fields);
                else
                    parser.parsePps(nal, fields);
            } catch (const std::exception &error) {
                ++broken;
                print(type == spsType ? "Sequence Parameter Set" : "Picture Parameter Set", fields);
                std::fflush(stdout);
                std::fprintf(stderr, "h264_parse: %s: damaged %s: %s\n", path,
                             type == spsType ? "SPS" : "PPS", error.what());
                return;
            }
            ++parameterSets;
            print(type == spsType ? "Sequence Parameter Set" : "Picture Parameter Set", fields);
        },
        {sliceType, idrSliceType});
    if (!reader.read(file.get())) {
        std::fprintf(stderr, "h264_parse: cannot read %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    std::fflush(stdout);
    // An empty file is an empty stream: nothing to print.
    if (reader.bytesRead() == 0)
        return 0;
    if (reader.startCodes() == 0) {
        std::fprintf(stderr, "h264_parse: %s is not an H.264 Annex-B stream (no start code found)\n", path);
        return 1;
    }
    if (parameterSets == 0 && broken == 0) {
        std::fprintf(stderr, "h264_parse: %s holds no sequence or picture parameter set\n", path);
        return 1;
    }
    return broken == 0 ? 0 : 1;
}
