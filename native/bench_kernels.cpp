// The library's pixel kernels against libyuv, swscale and memcpy, on the same frames, in one run.
// Each case runs for PAL (720 x 576) and NTSC (720 x 480) frames, with a warm cache (the same
// frame again and again) and a cold one (the caches scrubbed before every iteration). At the end
// a table gives each of the library's times as a ratio to its peer's.
//
// Run: build-native/bench_kernels [--kernels=sse2|avx2|reference] [--benchmark_filter=PAL/warm]
//      [--benchmark_repetitions=5]
// The library's kernels are those the DLL would choose on this CPU unless --kernels names a form.
#include <benchmark/benchmark.h>

#include <libyuv.h>
extern "C" {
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

std::vector<uint8_t> makeGreyFrame(int w, int h)
{
    std::vector<uint8_t> f(size_t(w) * h);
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
    std::vector<uint8_t> stretchSrc;  // 288 lines of 24-bit pixels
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
    const int nStretchRows = 288;
    f.stretchSrc.resize(stride(f.w, 3) * nStretchRows);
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

void colorRows(Frames& f, const PixelKernels& k, unsigned nOut, const uint8_t* pClamp)
{
    const size_t s = stride(f.w, int(nOut));
    const ColorRowKernel convert = nOut == 3 ? k.pfnBgr24 : k.pfnBgr32;
    for (int y = 0; y < f.h; ++y)
        convert(&f.out[y * s], &f.color[size_t(2) * f.w * y], f.w, pClamp, ChromaOrder::CbFirst);
}

// Grey rows as the library writes them (top-down rows in caller memory): the plan's run of rows in
// one row kernel call; with two fields the picture is woven in one pass.
void greyPicture(Frames& f, bool bWeave)
{
    const LinePlan plan =
        planDibLines(PictureShape{uint32_t(f.w), uint32_t(f.h), uint32_t(f.h), bWeave, true});
    LineRun runs[2];
    const int nRuns = lineRuns(plan, f.grey.size(), runs);
    if (nRuns == 2) {  // the two fields, woven in one pass
        const uint32_t n = std::min(runs[0].nRows, runs[1].nRows);
        libraryKernels().pfnWeaveRows(f.out.data(), ptrdiff_t(plan.S), &f.grey[runs[0].offset],
                                      &f.grey[runs[1].offset], ptrdiff_t(plan.P), plan.W, 2 * n);
        return;
    }
    const CopyRowsKernel copyRows = libraryKernels().pfnCopyRows;
    for (int r = 0; r < nRuns; ++r)
        copyRows(&f.out[runs[r].t0 * plan.S], ptrdiff_t(runs[r].tStep * plan.S), &f.grey[runs[r].offset],
                 ptrdiff_t(runs[r].lineStep), plan.W, runs[r].nRows);
}

// The library's resize, with the kernels the DLL chooses or the form under test.
void stretch(Frames& f)
{
    const size_t s = stride(f.w, 3);
    resizeRowsLinear(f.stretchSrc.data(), s, 288, f.out.data(), s, 576, size_t(3) * f.w,
                     libraryKernels());
}

void swsDirect(Frames& f)
{
    const uint8_t* src[1] = {f.color.data()};
    const int srcStride[1] = {2 * f.w};
    uint8_t* dst[1] = {f.out.data()};
    const int dstStride[1] = {int(stride(f.w, 3))};
    sws_scale(f.pSwsDirect, src, srcStride, 0, f.h, dst, dstStride);
}

void swsThrough422p(Frames& f)
{
    const uint8_t* src[1] = {f.color.data()};
    const int srcStride[1] = {2 * f.w};
    uint8_t* planes[3] = {f.plane422.data(), f.plane422.data() + size_t(f.w) * f.h,
                          f.plane422.data() + size_t(f.w) * f.h * 3 / 2};
    const int planeStride[3] = {f.w, f.w / 2, f.w / 2};
    sws_scale(f.pSwsTo422p, src, srcStride, 0, f.h, planes, planeStride);
    const uint8_t* cplanes[3] = {planes[0], planes[1], planes[2]};
    uint8_t* dst[1] = {f.out.data()};
    const int dstStride[1] = {int(stride(f.w, 3))};
    sws_scale(f.pSws422pToBgr, cplanes, planeStride, 0, f.h, dst, dstStride);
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
    auto yuvRgb24 = [yuvArgb](Frames& f) {
        yuvArgb(f);
        libyuv::ARGBToRGB24(f.argb.data(), 4 * f.w, f.out.data(), int(stride(f.w, 3)), f.w, f.h);
    };
    auto yuvRgb24Gamma = [yuvArgb](Frames& f) {
        yuvArgb(f);
        for (int y = 0; y < f.h; ++y)
            libyuv::RGBColorTable(&f.argb[size_t(4) * f.w * y], 4 * f.w, f.argbTable, 0, 0, f.w, 1);
        libyuv::ARGBToRGB24(f.argb.data(), 4 * f.w, f.out.data(), int(stride(f.w, 3)), f.w, f.h);
    };
    auto memcpyColor24 = [](Frames& f) { std::memcpy(f.out.data(), f.color.data(), f.color.size()); };
    auto memcpyGrey = [](Frames& f) { std::memcpy(f.out.data(), f.grey.data(), f.grey.size()); };
    auto copyPlane = [](Frames& f) {
        libyuv::CopyPlane(f.grey.data(), f.w, f.out.data(), int(stride(f.w, 1)), f.w, f.h);
    };
    auto greyRows = [](Frames& f) { greyPicture(f, false); };
    auto memcpyRows = [](Frames& f) {
        const size_t s = stride(f.w, 1);
        for (int y = 0; y < f.h; ++y)
            std::memcpy(&f.out[y * s], &f.grey[size_t(f.w) * y], size_t(f.w));
    };
    auto uyvyToY = [](Frames& f) {
        libyuv::UYVYToY(f.color.data(), 2 * f.w, f.out.data(), int(stride(f.w, 1)), f.w, f.h);
    };
    auto scalePlane = [](Frames& f) {
        const int wb = 3 * f.w, s = int(stride(f.w, 3));
        libyuv::ScalePlane(f.stretchSrc.data(), s, wb, 288, f.out.data(), s, wb, 576,
                           libyuv::kFilterBilinear);
    };
    return {
        {"bgr24_gamma1.0",
         {{"tormeli", [&best](Frames& f) { colorRows(f, best, 3, f.clampIdentity); }},
          {"libyuv UYVYToARGB+ARGBToRGB24", yuvRgb24},
          {"tormeli reference", [&ref](Frames& f) { colorRows(f, ref, 3, f.clampIdentity); }},
          {"swscale uyvy422>bgr24", swsDirect},
          {"swscale uyvy422>yuv422p>bgr24", swsThrough422p},
          {"memcpy of the frame", memcpyColor24}}},
        {"bgr24_gamma2.2",
         {{"tormeli", [&best](Frames& f) { colorRows(f, best, 3, f.clampGamma); }},
          {"libyuv +RGBColorTable per row", yuvRgb24Gamma},
          {"tormeli reference", [&ref](Frames& f) { colorRows(f, ref, 3, f.clampGamma); }}}},
        {"bgr32_gamma1.0",
         {{"tormeli", [&best](Frames& f) { colorRows(f, best, 4, f.clampIdentity); }},
          {"libyuv UYVYToARGB", yuvArgb},
          {"tormeli reference", [&ref](Frames& f) { colorRows(f, ref, 4, f.clampIdentity); }}}},
        {"grey_rows",
         {{"tormeli", greyRows},
          {"memcpy of the frame", memcpyGrey},
          {"libyuv CopyPlane", copyPlane},
          {"memcpy row by row", memcpyRows},
          {"libyuv UYVYToY", uyvyToY}}},
        {"grey_weave",
         {{"tormeli", [](Frames& f) { greyPicture(f, true); }}, {"memcpy of the frame", memcpyGrey}, {"memcpy row by row", memcpyRows}}},
        {"stretch_288_to_576_bgr24",
         {{"tormeli", stretch},
          {"libyuv ScalePlane bilinear", scalePlane}}},
    };
}

// The goal of each case: the library's time over the first peer's.
const std::map<std::string, double> kGoals = {
    {"bgr24_gamma1.0", 1.0}, {"bgr24_gamma2.2", 0.7}, {"bgr32_gamma1.0", 1.1},
    {"grey_rows", 1.1},      {"grey_weave", 1.1},     {"stretch_288_to_576_bgr24", 1.0},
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
    benchmark::Initialize(&argc, argv);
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

    std::printf("\nKernels: %s. Ratios: the library's time over each peer's (one thread).\n",
                libraryKernels().pszName);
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
                std::printf("  %-26s tormeli %8.1f us\n", c.pszKey, t);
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
