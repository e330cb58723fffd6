// The library's pixel kernels against libyuv, swscale and memcpy, on the same frames, in one run.
// Each case runs for PAL (720 x 576) and NTSC (720 x 480) frames, with a warm cache (the same
// frame again and again) and a cold one (the caches scrubbed before every iteration). At the end
// a table gives each of the library's times as a ratio to its peer's.
//
// Run: build-native/bench_kernels [--kernels=sse2|avx2|reference] [--benchmark_filter=PAL/warm]
//      [--benchmark_repetitions=5]
// The library's kernels are those the DLL would choose on this CPU unless --kernels names a form.
// A form without AVX2 meets libyuv and swscale with their AVX2 paths (and those of later
// processors) masked off, as on the processors of CardBus laptops, none of which has AVX2.
#include <benchmark/benchmark.h>

#include <libyuv.h>
extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "capture/color_math.h"
#include "image/line_converters.h"
#include "image/line_plan.h"
#include "image/pixel_kernels.h"
#include "image/resize.h"

using namespace tormeli;

namespace {

struct Standard {
    const char* pszName;
    int nWidth;
    int nHeight;
};
const Standard kStandards[] = {{"PAL", 720, 576}, {"NTSC", 720, 480}};

size_t stride(int nWidth, int nPixelBytes) { return (size_t(nWidth) * nPixelBytes + 3) / 4 * 4; }

// A picture-like CbYCrY frame: smooth gradients with some noise, every byte value present.
std::vector<uint8_t> makeColorFrame(int w, int h)
{
    std::vector<uint8_t> f(size_t(2) * w * h);
    std::mt19937 rng(1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            uint8_t* g = &f[(size_t(y) * w + x) * 2];
            const int n = int(rng() % 32);
            g[0] = uint8_t(x * 255 / w);
            g[1] = uint8_t(16 + (x + y) * 219 / (w + h) + n / 4);
            g[2] = uint8_t(y * 255 / h);
            g[3] = uint8_t(16 + (x + y + 1) * 219 / (w + h) + n / 3);
        }
    return f;
}

// Large enough for both layouts of a grey frame: one field of h lines, or two of h / 2 lines
// with the second at the DIB plan's field offset.
std::vector<uint8_t> makeGreyFrame(int w, int h)
{
    const LinePlan fields = planDibLines(PictureShape{uint32_t(w), uint32_t(h), uint32_t(h), true, true});
    std::vector<uint8_t> f(std::max(size_t(w) * h, size_t(fields.F + fields.R * fields.P)));
    std::mt19937 rng(2);
    for (auto& b : f)
        b = uint8_t(rng());
    return f;
}

// Writing more than the last-level cache evicts what the previous iteration left there.
void scrubCaches()
{
    static std::vector<uint8_t> junk;
    if (junk.empty()) {
        long n = sysconf(_SC_LEVEL3_CACHE_SIZE);
        junk.resize(std::max<size_t>(size_t(n > 0 ? n : 0), size_t(32) << 20) * 2);
    }
    static uint8_t v = 0;
    std::memset(junk.data(), ++v, junk.size());
    benchmark::ClobberMemory();
}

struct Frames {
    int w = 0, h = 0;
    std::vector<uint8_t> color, grey, out, argb, plane422;
    uint8_t clampIdentity[kClampSize];
    uint8_t clampGamma[kClampSize];
    int32_t nY[256], nCrR[256], nCrG[256], nCbG[256], nCbB[256];
    uint8_t argbTable[256 * 4];
    std::vector<uint8_t> stretchSrc;  // a field's lines of 24-bit pixels: h / 2 of them
    SwsContext* pSwsDirect = nullptr;
    SwsContext* pSwsTo422p = nullptr;
    SwsContext* pSws422pToBgr = nullptr;
};

Frames& framesFor(const Standard& s)
{
    static std::map<std::string, Frames> all;
    Frames& f = all[s.pszName];
    if (f.w)
        return f;
    f.w = s.nWidth;
    f.h = s.nHeight;
    f.color = makeColorFrame(f.w, f.h);
    f.grey = makeGreyFrame(f.w, f.h);
    f.out.assign(size_t(4) * f.w * f.h * 2, 0);
    f.argb.assign(size_t(4) * f.w * f.h, 0);
    f.plane422.assign(size_t(2) * f.w * f.h, 0);
    fillColorTables(f.nY, f.nCrR, f.nCrG, f.nCbG, f.nCbB, f.clampIdentity, 1.0f);
    fillColorTables(f.nY, f.nCrR, f.nCrG, f.nCbG, f.nCbB, f.clampGamma, 2.2f);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 4; ++c)
            f.argbTable[4 * i + c] = c == 3 ? uint8_t(i) : f.clampGamma[kClampBias + i];
    f.stretchSrc.resize(stride(f.w, 3) * (f.h / 2));
    std::mt19937 rng(3);
    for (auto& b : f.stretchSrc)
        b = uint8_t(rng());
    f.pSwsDirect = sws_getContext(f.w, f.h, AV_PIX_FMT_UYVY422, f.w, f.h, AV_PIX_FMT_BGR24,
                                  SWS_POINT, nullptr, nullptr, nullptr);
    f.pSwsTo422p = sws_getContext(f.w, f.h, AV_PIX_FMT_UYVY422, f.w, f.h, AV_PIX_FMT_YUV422P,
                                  SWS_POINT, nullptr, nullptr, nullptr);
    f.pSws422pToBgr = sws_getContext(f.w, f.h, AV_PIX_FMT_YUV422P, f.w, f.h, AV_PIX_FMT_BGR24,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    return f;
}

// The form under test: the one the DLL chooses, or the one --kernels names.
const PixelKernels* g_pKernels = nullptr;

const PixelKernels& libraryKernels() { return g_pKernels ? *g_pKernels : activeKernels(); }

// The cases: each a function of the frames that processes one whole picture.
using Work = std::function<void(Frames&)>;

// Colour rows as the library writes them: 24-bit ones into a DIB, bottom-up (the top line the
// last row in memory), from the top line down; 32-bit ones into caller memory, top-down.
void colorRows(Frames& f, const PixelKernels& k, unsigned nOut, const uint8_t* pClamp)
{
    const size_t s = stride(f.w, int(nOut));
    const ColorRowKernel convert = nOut == 3 ? k.pfnBgr24 : k.pfnBgr32;
    for (int y = 0; y < f.h; ++y) {
        const size_t r = nOut == 3 ? size_t(f.h - 1 - y) : size_t(y);
        convert(&f.out[r * s], &f.color[size_t(2) * f.w * y], f.w, pClamp, ChromaOrder::CbFirst);
    }
}

LinePlan greyDibPlan(const Frames& f, bool bTwoFields)
{
    return planDibLines(PictureShape{uint32_t(f.w), uint32_t(f.h), uint32_t(f.h), bTwoFields, true});
}

// The rows of a grey DIB as the library writes them (image/frame_rows.cpp): bottom-up, the top
// line the last row in memory. The line converter copies the first row; two fields are woven in
// one pass from the next row on; the rest of each field's rows go to the row kernel in one call.
void greyDib(Frames& f, bool bTwoFields)
{
    const PixelKernels& k = libraryKernels();
    const LinePlan plan = greyDibPlan(f, bTwoFields);
    LineRun runs[2];
    const int nRuns = lineRuns(plan, f.grey.size(), runs);
    const ptrdiff_t nStep = -ptrdiff_t(plan.S);
    uint8_t* pTop = f.out.data() + (plan.T - 1) * plan.S;
    auto rowOf = [&](const LineRun& run, uint32_t i) { return pTop + ptrdiff_t(run.t0 + i * run.tStep) * nStep; };
    auto lineOf = [&](const LineRun& run, uint32_t i) { return &f.grey[run.offset + i * run.lineStep]; };
    k.pfnCopyRow(rowOf(runs[0], 0), lineOf(runs[0], 0), plan.W);
    uint32_t nWoven = 0;
    if (nRuns == 2) {
        nWoven = std::min(runs[0].nRows, runs[1].nRows);
        k.pfnWeaveRows(rowOf(runs[1], 0), nStep, lineOf(runs[1], 0), lineOf(runs[0], 1),
                       ptrdiff_t(runs[0].lineStep), plan.W, 2 * nWoven - 1);
    }
    for (int r = 0; r < nRuns; ++r) {
        const uint32_t i0 = std::max(r == 0 ? 1u : 0u, nWoven);
        if (i0 < runs[r].nRows)
            k.pfnCopyRows(rowOf(runs[r], i0), ptrdiff_t(runs[r].tStep) * nStep, lineOf(runs[r], i0),
                          ptrdiff_t(runs[r].lineStep), plan.W, runs[r].nRows - i0);
    }
}

// The same rows copied one by one with memcpy, from the top line down (descending addresses).
void memcpyDibRows(Frames& f, bool bTwoFields)
{
    const LinePlan plan = greyDibPlan(f, bTwoFields);
    for (uint32_t t = 0; t < plan.T; ++t) {
        uint64_t offset = 0;
        lineOfRow(plan, t, &offset);
        std::memcpy(&f.out[(plan.T - 1 - t) * plan.S], &f.grey[offset], plan.W);
    }
}

// libyuv's plane copy into bottom-up rows (a negative height), once per field with two.
void copyPlaneDib(Frames& f, bool bTwoFields)
{
    const LinePlan plan = greyDibPlan(f, bTwoFields);
    const int w = int(plan.W), s = int(plan.S);
    if (!bTwoFields) {
        libyuv::CopyPlane(f.grey.data(), w, f.out.data(), s, w, -int(plan.T));
        return;
    }
    // Rows from the top: even ones the second field's (odd rows in memory), odd ones the first's.
    libyuv::CopyPlane(&f.grey[plan.F], int(plan.P), f.out.data() + s, 2 * s, w, -int(plan.R));
    libyuv::CopyPlane(f.grey.data(), int(plan.P), f.out.data(), 2 * s, w, -int(plan.R));
}

// The library's resize of a field's lines to the frame's, with the kernels the DLL chooses or
// the form under test.
void stretch(Frames& f)
{
    const size_t s = stride(f.w, 3);
    resizeRowsLinear(f.stretchSrc.data(), s, uint32_t(f.h / 2), f.out.data(), s, uint32_t(f.h),
                     size_t(3) * f.w, libraryKernels());
}

// libyuv and swscale as on a processor without AVX2: everything after the first Core i
// generation's instruction sets (SSE4.2, AVX) masked off.
void maskPeersToPreAvx2()
{
    libyuv::MaskCpuFlags(libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 |
                         libyuv::kCpuHasSSSE3 | libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42 |
                         libyuv::kCpuHasAVX);
    av_force_cpu_flags(av_get_cpu_flags() & ~(AV_CPU_FLAG_AVX2 | AV_CPU_FLAG_FMA3 | AV_CPU_FLAG_BMI2 |
                                              AV_CPU_FLAG_AVX512 | AV_CPU_FLAG_AVX512ICL));
}

// A DIB's 24-bit rows the other way: in ascending addresses, so from the frame's last line up.
void colorRowsAscending(Frames& f, const PixelKernels& k, const uint8_t* pClamp)
{
    const size_t s = stride(f.w, 3);
    for (int r = 0; r < f.h; ++r)
        k.pfnBgr24(&f.out[size_t(r) * s], &f.color[size_t(2) * f.w * (f.h - 1 - r)], f.w, pClamp,
                   ChromaOrder::CbFirst);
}

// The 24-bit peers write bottom-up rows too, the way libyuv's negative heights do: they read the
// frame from its last line up.
const uint8_t* lastColorLine(const Frames& f) { return &f.color[size_t(2) * f.w * (f.h - 1)]; }

void swsDirect(Frames& f)
{
    const uint8_t* src[1] = {lastColorLine(f)};
    const int srcStride[1] = {-2 * f.w};
    uint8_t* dst[1] = {f.out.data()};
    const int dstStride[1] = {int(stride(f.w, 3))};
    sws_scale(f.pSwsDirect, src, srcStride, 0, f.h, dst, dstStride);
}

void swsThrough422p(Frames& f)
{
    const uint8_t* src[1] = {lastColorLine(f)};
    const int srcStride[1] = {-2 * f.w};
    uint8_t* planes[3] = {f.plane422.data(), f.plane422.data() + size_t(f.w) * f.h,
                          f.plane422.data() + size_t(f.w) * f.h * 3 / 2};
    const int planeStride[3] = {f.w, f.w / 2, f.w / 2};
    sws_scale(f.pSwsTo422p, src, srcStride, 0, f.h, planes, planeStride);
    const uint8_t* cplanes[3] = {planes[0], planes[1], planes[2]};
    uint8_t* dst[1] = {f.out.data()};
    const int dstStride[1] = {int(stride(f.w, 3))};
    sws_scale(f.pSws422pToBgr, cplanes, planeStride, 0, f.h, dst, dstStride);
}

// Whether the grey DIB's forms write the same rows, so that they do the same work.
bool greyDibFormsAgree()
{
    for (const Standard& s : kStandards)
        for (bool bTwoFields : {false, true}) {
            Frames& f = framesFor(s);
            const size_t n = size_t(f.w) * f.h;
            std::vector<std::vector<uint8_t>> outs;
            for (auto form : {greyDib, memcpyDibRows, copyPlaneDib}) {
                std::fill(f.out.begin(), f.out.end(), uint8_t(0xA5));
                form(f, bTwoFields);
                outs.emplace_back(f.out.begin(), f.out.begin() + ptrdiff_t(n));
            }
            if (outs[1] != outs[0] || outs[2] != outs[0]) {
                std::fprintf(stderr, "%s grey DIB, %s: the forms write different rows\n",
                             s.pszName, bTwoFields ? "two fields" : "one field");
                return false;
            }
        }
    return true;
}

struct Case {
    const char* pszKey;
    std::vector<std::pair<std::string, Work>> forms;  // first the library's, then the peers
};

std::vector<Case> cases()
{
    const PixelKernels& best = libraryKernels();
    const PixelKernels& ref = referenceKernels();
    auto yuvArgb = [](Frames& f) {
        libyuv::UYVYToARGB(f.color.data(), 2 * f.w, f.argb.data(), 4 * f.w, f.w, f.h);
    };
    auto yuvArgbBottomUp = [](Frames& f) {  // a negative height: the frame read from its last line up
        libyuv::UYVYToARGB(f.color.data(), 2 * f.w, f.argb.data(), 4 * f.w, f.w, -f.h);
    };
    auto yuvRgb24 = [yuvArgbBottomUp](Frames& f) {
        yuvArgbBottomUp(f);
        libyuv::ARGBToRGB24(f.argb.data(), 4 * f.w, f.out.data(), int(stride(f.w, 3)), f.w, f.h);
    };
    auto yuvRgb24Gamma = [yuvArgbBottomUp](Frames& f) {
        yuvArgbBottomUp(f);
        for (int y = 0; y < f.h; ++y)
            libyuv::RGBColorTable(&f.argb[size_t(4) * f.w * y], 4 * f.w, f.argbTable, 0, 0, f.w, 1);
        libyuv::ARGBToRGB24(f.argb.data(), 4 * f.w, f.out.data(), int(stride(f.w, 3)), f.w, f.h);
    };
    auto memcpyColor24 = [](Frames& f) { std::memcpy(f.out.data(), f.color.data(), f.color.size()); };
    auto memcpyGrey = [](Frames& f) { std::memcpy(f.out.data(), f.grey.data(), size_t(f.w) * f.h); };
    auto uyvyToY = [](Frames& f) {
        libyuv::UYVYToY(f.color.data(), 2 * f.w, f.out.data(), int(stride(f.w, 1)), f.w, -f.h);
    };
    auto scalePlane = [](Frames& f) {
        const int wb = 3 * f.w, s = int(stride(f.w, 3));
        libyuv::ScalePlane(f.stretchSrc.data(), s, wb, f.h / 2, f.out.data(), s, wb, f.h,
                           libyuv::kFilterBilinear);
    };
    return {
        {"bgr24_gamma1.0",
         {{"tormeli", [&best](Frames& f) { colorRows(f, best, 3, f.clampIdentity); }},
          {"libyuv UYVYToARGB+ARGBToRGB24", yuvRgb24},
          {"tormeli reference", [&ref](Frames& f) { colorRows(f, ref, 3, f.clampIdentity); }},
          {"swscale uyvy422>bgr24", swsDirect},
          {"swscale uyvy422>yuv422p>bgr24", swsThrough422p},
          {"memcpy of the frame", memcpyColor24},
          {"tormeli in ascending addresses",
           [&best](Frames& f) { colorRowsAscending(f, best, f.clampIdentity); }}}},
        {"bgr24_gamma2.2",
         {{"tormeli", [&best](Frames& f) { colorRows(f, best, 3, f.clampGamma); }},
          {"libyuv +RGBColorTable per row", yuvRgb24Gamma},
          {"tormeli reference", [&ref](Frames& f) { colorRows(f, ref, 3, f.clampGamma); }}}},
        {"bgr32_gamma1.0",
         {{"tormeli", [&best](Frames& f) { colorRows(f, best, 4, f.clampIdentity); }},
          {"libyuv UYVYToARGB", yuvArgb},
          {"tormeli reference", [&ref](Frames& f) { colorRows(f, ref, 4, f.clampIdentity); }}}},
        {"grey_dib_one_field",
         {{"tormeli", [](Frames& f) { greyDib(f, false); }},
          {"memcpy of the frame", memcpyGrey},
          {"libyuv CopyPlane bottom-up", [](Frames& f) { copyPlaneDib(f, false); }},
          {"memcpy row by row bottom-up", [](Frames& f) { memcpyDibRows(f, false); }},
          {"libyuv UYVYToY bottom-up", uyvyToY}}},
        {"grey_dib_two_fields",
         {{"tormeli", [](Frames& f) { greyDib(f, true); }},
          {"memcpy of the frame", memcpyGrey},
          {"libyuv CopyPlane per field", [](Frames& f) { copyPlaneDib(f, true); }},
          {"memcpy row by row bottom-up", [](Frames& f) { memcpyDibRows(f, true); }}}},
        {"stretch_field_to_frame_bgr24",
         {{"tormeli", stretch},
          {"libyuv ScalePlane bilinear", scalePlane}}},
    };
}

// The goal of each case: the library's time over the first peer's.
const std::map<std::string, double> kGoals = {
    {"bgr24_gamma1.0", 1.0},     {"bgr24_gamma2.2", 0.7},      {"bgr32_gamma1.0", 1.1},
    {"grey_dib_one_field", 1.1}, {"grey_dib_two_fields", 1.1}, {"stretch_field_to_frame_bgr24", 1.0},
};

// Collects each benchmark's time per picture (the median over repetitions) for the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                m_times[r.run_name.function_name].push_back(
                    r.GetAdjustedRealTime());
    }
    double microseconds(const std::string& name)
    {
        auto it = m_times.find(name);
        if (it == m_times.end() || it->second.empty())
            return -1;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> m_times;
};

std::string benchName(const Standard& s, bool bCold, const char* pszCase, const std::string& form)
{
    return std::string(s.pszName) + "/" + (bCold ? "cold" : "warm") + "/" + pszCase + "/" + form;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--kernels=", 0) != 0)
            continue;
        const std::string name = arg.substr(10);
        g_pKernels = name == "avx2" ? avx2Kernels() : name == "sse2" ? sse2Kernels()
                     : name == "reference"                        ? &referenceKernels()
                                                                  : nullptr;
        if (!g_pKernels) {
            std::fprintf(stderr, "no kernels \"%s\" on this CPU\n", name.c_str());
            return 1;
        }
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        break;
    }
    const bool bPreAvx2 = std::strcmp(libraryKernels().pszName, "avx2") != 0;
    if (bPreAvx2)
        maskPeersToPreAvx2();
    benchmark::Initialize(&argc, argv);
    if (!greyDibFormsAgree())
        return 1;
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::vector<Case> all = cases();
    for (const Standard& s : kStandards)
        for (bool bCold : {false, true})
            for (const Case& c : all)
                for (const auto& form : c.forms) {
                    const Standard* pStd = &s;
                    const Work work = form.second;
                    auto* b = benchmark::RegisterBenchmark(
                        benchName(s, bCold, c.pszKey, form.first).c_str(),
                        [pStd, work, bCold](benchmark::State& state) {
                            Frames& f = framesFor(*pStd);
                            work(f);  // first touch outside the timing
                            for (auto _ : state) {
                                if (bCold) {
                                    state.PauseTiming();
                                    scrubCaches();
                                    state.ResumeTiming();
                                }
                                work(f);
                                benchmark::DoNotOptimize(f.out.data());
                                benchmark::ClobberMemory();
                            }
                        });
                    b->Unit(benchmark::kMicrosecond);
                    if (bCold)
                        b->Iterations(60);
                }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nKernels: %s%s. Ratios: the library's time over each peer's (one thread).\n",
                libraryKernels().pszName,
                bPreAvx2 ? "; libyuv and swscale without their AVX2 paths" : "");
    for (const Standard& s : kStandards)
        for (bool bCold : {false, true}) {
            bool bHeader = false;
            for (const Case& c : all) {
                const double t = reporter.microseconds(benchName(s, bCold, c.pszKey, c.forms[0].first));
                if (t < 0)
                    continue;
                if (!bHeader) {
                    std::printf("\n%s %dx%d, %s cache\n", s.pszName, s.nWidth, s.nHeight,
                                bCold ? "cold" : "warm");
                    bHeader = true;
                }
                if (std::strncmp(c.pszKey, "stretch", 7) == 0)
                    std::printf("  %-28s tormeli %8.1f us  (%d lines to %d)\n", c.pszKey, t,
                                s.nHeight / 2, s.nHeight);
                else
                    std::printf("  %-28s tormeli %8.1f us\n", c.pszKey, t);
                for (size_t i = 1; i < c.forms.size(); ++i) {
                    const double p = reporter.microseconds(benchName(s, bCold, c.pszKey, c.forms[i].first));
                    if (p <= 0)
                        continue;
                    std::printf("    vs %-32s %8.1f us  ratio %5.2f", c.forms[i].first.c_str(), p, t / p);
                    if (i == 1 && !bCold)
                        std::printf("  (goal <= %.1f: %s)", kGoals.at(c.pszKey),
                                    t / p <= kGoals.at(c.pszKey) ? "met" : "NOT met");
                    std::printf("\n");
                }
            }
        }
    benchmark::Shutdown();
    return 0;
}
