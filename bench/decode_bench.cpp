// Decoding throughput through the public interface, from an in-memory host file.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ktpnm.h"

namespace {

struct MemoryFile {
    HostFile file;
    const std::string *data;
    uint32_t position;
};

int32_t Read(HostFile *file, void *destination, uint32_t size, uint32_t *count) {
    auto *self = reinterpret_cast<MemoryFile *>(file);
    size_t left = self->data->size() > self->position ? self->data->size() - self->position : 0;
    uint32_t n = static_cast<uint32_t>(left < size ? left : size);
    std::memcpy(destination, self->data->data() + self->position, n);
    self->position += n;
    *count = n;
    return 0;
}
int32_t Seek(HostFile *file, int32_t, uint32_t offset) {
    reinterpret_cast<MemoryFile *>(file)->position = offset;
    return 0;
}
int32_t Tell(HostFile *file, uint32_t *position) {
    *position = reinterpret_cast<MemoryFile *>(file)->position;
    return 0;
}

struct RowSink {
    uint64_t checksum = 0;
};

void PutRow(const uint8_t *row, uint32_t user1, uint32_t user2) {
    auto *sink = reinterpret_cast<RowSink *>(static_cast<uintptr_t>(user1) |
                                             (sizeof(void *) > 4 ? static_cast<uint64_t>(user2) << 32 : 0));
    sink->checksum += row[0];
}

std::string MakeImage(int type, uint32_t width, uint32_t height, uint32_t maxval) {
    std::mt19937 rng(7);
    std::string out = "P" + std::to_string(type) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    bool pbm = type == 1 || type == 4;
    if (!pbm) out += std::to_string(maxval) + "\n";
    int channels = type == 3 || type == 6 ? 3 : 1;
    uint64_t samples = uint64_t(width) * height * channels;
    std::uniform_int_distribution<uint32_t> dist(0, pbm ? 1 : maxval);
    if (type == 4) {
        out.append(size_t((width + 7) / 8) * height, '\0');
        for (size_t i = out.size() - size_t((width + 7) / 8) * height; i < out.size(); ++i) out[i] = char(rng());
    } else if (type >= 5) {
        for (uint64_t i = 0; i < samples; ++i) {
            uint32_t s = dist(rng);
            if (maxval > 255) out += char(s >> 8);
            out += char(s);
        }
    } else {
        for (uint64_t i = 0; i < samples; ++i) {
            out += std::to_string(dist(rng));
            out += (i % 16 == 15) ? '\n' : ' ';
        }
    }
    return out;
}

void Decode(benchmark::State &state, int type, uint32_t maxval) {
    const uint32_t width = 2000, height = 500;
    const std::string data = MakeImage(type, width, height, maxval);
    const uint32_t id = type == 1 || type == 4 ? KT_FILE_ID_PBM : type == 2 || type == 5 ? KT_FILE_ID_PGM : KT_FILE_ID_PPM;
    RowSink sink;
    for (auto _ : state) {
        MemoryFile file{{nullptr, &Read, nullptr, &Seek, &Tell}, &data, 0};
        ProcData *proc = KtAllocProc();
        LocalFile *local = nullptr;
        KtLocalUp(&file.file, &local, proc);
        KtSetSoRtn(KT_SO_PUT_ROW, reinterpret_cast<KtRoutine>(&PutRow), proc);
        auto address = reinterpret_cast<uintptr_t>(&sink);
        KtSetUser(static_cast<uint32_t>(address), static_cast<uint32_t>(uint64_t(address) >> 32), proc);
        FileInfo info;
        if (KtStreamOpen(local, id, 0, &info, proc) != 0 || KtStreamRead(local, proc) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        KtStreamClose(local, proc);
        HostFile *host;
        KtLocalDown(local, &host);
        KtFreeProc(proc);
    }
    benchmark::DoNotOptimize(sink.checksum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void Memcpy(benchmark::State &state) {
    std::string source(2000 * 500, 'x'), target(2000 * 500, 'y');
    for (auto _ : state) {
        for (size_t at = 0; at < source.size(); at += 2048)
            std::memcpy(&target[at], &source[at], std::min<size_t>(2048, source.size() - at));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

}  // namespace

BENCHMARK(Memcpy);
BENCHMARK_CAPTURE(Decode, RawPgm255, 5, 255);
BENCHMARK_CAPTURE(Decode, RawPgm200, 5, 200);
BENCHMARK_CAPTURE(Decode, RawPgm15, 5, 15);
BENCHMARK_CAPTURE(Decode, RawPgm65535, 5, 65535);
BENCHMARK_CAPTURE(Decode, RawPpm255, 6, 255);
BENCHMARK_CAPTURE(Decode, RawPpm1000, 6, 1000);
BENCHMARK_CAPTURE(Decode, RawPbm, 4, 1);
BENCHMARK_CAPTURE(Decode, PlainPgm255, 2, 255);
BENCHMARK_CAPTURE(Decode, PlainPpm255, 3, 255);
BENCHMARK_CAPTURE(Decode, PlainPbm, 1, 1);

BENCHMARK_MAIN();
