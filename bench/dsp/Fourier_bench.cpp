// Our radix-2 transform of the FFT view's sizes against FFTW's planned transform.
#include "dsp/Fourier.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

namespace {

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
BENCHMARK(BM_FFT)->Arg(512)->Arg(1024);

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
BENCHMARK(BM_FFTW)->Arg(512)->Arg(1024);

}  // namespace
