#pragma once
// The forward real FFT on doubles that the spectrum analysis asks of the platform: a transform of
// length N = 2^order, unscaled, in place, whose output is packed as
//   Re X0, Re X(N/2), Re X1, Im X1, ..., Re X(N/2 - 1), Im X(N/2 - 1)
// with X_k = sum over n of x_n e^(-2 pi i k n / N). The caller sizes three blocks (the transform's
// tables, memory needed only while they are made, and a work area), lets `initRealFFT` fill the
// tables once, and may then run any number of transforms with them; the tables are only read,
// so one prepared transform serves one computation at a time without a lock.
//
// Orders 1 to 30 are supported; order 0 (N = 1) has no Nyquist bin to pack and is refused.

namespace qel {
namespace platform {

constexpr int kMinRealFFTOrder = 1;
constexpr int kMaxRealFFTOrder = 30;

// Bytes of the tables, of the memory used while preparing them, and of the work area for a
// transform of 2^order points. False (and all three 0) for an order outside 1 to 30.
bool getRealFFTSizes(int order, long long& specBytes, long long& initBytes, long long& workBytes);

// Fills the tables (specBytes from `getRealFFTSizes`, 16-byte aligned). False for a bad order.
bool initRealFFT(int order, void* spec, void* init);

// Transforms the 2^order doubles in place into the packed order above.
void forwardRealFFT(double* data, void const* spec, void* work);

} // namespace platform
} // namespace qel
