// The FFT view's transform beside FFTW. The view shows the 1024-point transform of its
// 512 samples with a zero between each two, which is the 512-point real transform twice
// over: the radix-2 transform did the former, the view now runs the latter on a plan
// made once (TRealFourier). FFTW's own measured plans for both jobs are the yardstick.
#include "dsp/Fourier.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// On a machine shared with other work the fastest repetition is the fairest figure.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

std::vector<double> Signal(int n, double phase) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = std::sin(0.37 * i + phase) + 0.25 * std::cos(1.91 * i);
    return v;
}

void BM_FFT(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto re = Signal(n, 0.0), im = Signal(n, 1.0);
    std::vector<double> outRe(n), outIm(n);
    for (auto _ : state) {
        FFT(static_cast<std::uint16_t>(n), re.data(), im.data(), outRe.data(), outIm.data());
        benchmark::DoNotOptimize(outRe.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FFT)->Arg(512)->Arg(1024)->ComputeStatistics("min", Min);

void BM_FFTW(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    fftw_complex* in = fftw_alloc_complex(n);
    fftw_complex* out = fftw_alloc_complex(n);
    fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_BACKWARD, FFTW_MEASURE);  // e^(+i...), like ours
    const auto re = Signal(n, 0.0), im = Signal(n, 1.0);
    for (int i = 0; i < n; ++i) in[i][0] = re[i], in[i][1] = im[i];
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}
BENCHMARK(BM_FFTW)->Arg(512)->Arg(1024)->ComputeStatistics("min", Min);

// The view's job per channel: 512 samples in, bins 0 ... 256 out.
void BM_ViewTransform(benchmark::State& state) {
    const auto x = Signal(512, 0.0);
    TRealFourier t(512);
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), t.Input());
        t.Execute();
        benchmark::DoNotOptimize(t.Real(100));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ViewTransform)->ComputeStatistics("min", Min);


// The same job on FFTW's measured real plan.
void BM_FFTWReal(benchmark::State& state) {
    double* in = fftw_alloc_real(512);
    fftw_complex* out = fftw_alloc_complex(257);
    fftw_plan plan = fftw_plan_dft_r2c_1d(512, in, out, FFTW_MEASURE);
    const auto x = Signal(512, 0.0);
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), in);
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}
BENCHMARK(BM_FFTWReal)->ComputeStatistics("min", Min);

// Making the view's plan, as the view does once when it is created.
void BM_ViewTransformPlan(benchmark::State& state) {
    for (auto _ : state) {
        fftw_forget_wisdom();  // as in a fresh process
        TRealFourier t(512);
        benchmark::DoNotOptimize(t.Input());
    }
}
BENCHMARK(BM_ViewTransformPlan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
