#include "recovery/ReedSolomon.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/MachineMemory.h"
#include "base/WorkerPool.h"
#include "recovery/Galois16.h"
#include "recovery/Par2Layout.h"

namespace {
constexpr std::uint32_t kFieldOrder = 65535;  // 2^e repeats with this period

// n_i for every input slice: the numbers from 1 that share no factor with
// 65535 = 3 * 5 * 17 * 257. There are exactly 32768 of them below 65535.
const std::vector<std::uint16_t>& ConstantLogs() {
    static const std::vector<std::uint16_t> logs = [] {
        std::vector<std::uint16_t> list;
        for (std::uint32_t n = 1; n < kFieldOrder; ++n) {
            if (n % 3 != 0 && n % 5 != 0 && n % 17 != 0 && n % 257 != 0) list.push_back(static_cast<std::uint16_t>(n));
        }
        return list;
    }();
    return logs;
}

std::uint32_t ConstantLog(std::uint32_t inputSlice) {
    if (inputSlice >= kLargestInputSliceCount) throw std::out_of_range("input slice beyond the PAR2 limit");
    return ConstantLogs()[inputSlice];
}

constexpr std::size_t kBlock = 64;      // pivots eliminated in one pass over the matrix
constexpr std::size_t kSpareRows = 16;  // rows beyond r that Solve starts with, when there are

std::uint64_t MatrixBytes(std::size_t rows, std::size_t columns) {
    return 2 * static_cast<std::uint64_t>(rows) * columns;
}

// The memory this process may use; 1 GiB when unknown.
std::uint64_t UsableMemory() {
    const std::uint64_t bytes = MachineMemory::Total();
    return bytes ? bytes : std::uint64_t{1} << 30;
}

// The inverse of the b x b block of m at (k, k) (m having `columns` words a
// row), row after row; empty if the block is singular.
std::vector<std::uint16_t> InvertBlock(const std::vector<std::uint16_t>& m, std::size_t columns, std::size_t k,
                                       std::size_t b) {
    std::vector<std::uint16_t> left(b * b), right(b * b, 0);
    for (std::size_t i = 0; i < b; ++i) {
        std::copy_n(&m[(k + i) * columns + k], b, &left[i * b]);
        right[i * b + i] = 1;
    }
    const auto subtract = [&](std::vector<std::uint16_t>& rows, std::size_t to, std::uint16_t factor,
                              std::size_t from) {
        for (std::size_t c = 0; c < b; ++c) rows[to * b + c] ^= Galois16::Multiply(factor, rows[from * b + c]);
    };
    for (std::size_t c = 0; c < b; ++c) {
        std::size_t pivot = c;
        while (pivot < b && left[pivot * b + c] == 0) ++pivot;
        if (pivot == b) return {};
        std::swap_ranges(&left[pivot * b], &left[pivot * b] + b, &left[c * b]);
        std::swap_ranges(&right[pivot * b], &right[pivot * b] + b, &right[c * b]);
        const std::uint16_t scale = Galois16::Divide(1, left[c * b + c]);
        for (std::size_t j = 0; j < b; ++j) {
            left[c * b + j] = Galois16::Multiply(scale, left[c * b + j]);
            right[c * b + j] = Galois16::Multiply(scale, right[c * b + j]);
        }
        for (std::size_t i = 0; i < b; ++i) {
            const std::uint16_t factor = left[i * b + c];
            if (i == c || factor == 0) continue;
            subtract(left, i, factor, c);
            subtract(right, i, factor, c);
        }
    }
    return right;
}

// Gauss-Jordan in place on m, rows x columns words (rows >= columns), row a
// the factors of the missing slices in the recovery slice exponents[a]:
// on success its first `columns` rows are the inverse of the matrix of the
// first `columns` exponents, rows and exponents having been swapped alike
// where a pivot needed it. Each step takes kBlock pivots at once:
// with D the block at (k, k) and P the pivot rows times D's inverse (D's
// inverse in D's place), every other row with the words g in the pivot
// columns gets those words zeroed and then g x P added; rows with a zero
// block are taken one pivot at a time, from the first row below with a
// word in the column. False if a column has none.
bool InvertInPlace(std::vector<std::uint16_t>& m, std::vector<std::uint32_t>& exponents, std::size_t columns) {
    const std::size_t rows = exponents.size(), rowBytes = 2 * columns;
    const auto row = [&](std::size_t i) { return &m[i * columns]; };
    const auto bytesOf = [](std::uint16_t* words) { return reinterpret_cast<unsigned char*>(words); };
    std::vector<std::uint16_t> pivotRows(kBlock * columns), factors;
    std::vector<const unsigned char*> sources;
    std::vector<unsigned char*> destinations;
    WorkerPool& pool = WorkerPool::Shared();
    for (std::size_t k = 0; k < columns;) {
        std::size_t b = std::min(kBlock, columns - k);
        std::vector<std::uint16_t> inverse = InvertBlock(m, columns, k, b);
        if (inverse.empty()) {
            b = 1;
            std::size_t pivot = k;
            while (pivot < rows && row(pivot)[k] == 0) ++pivot;
            if (pivot == rows) return false;
            std::swap_ranges(row(k), row(k) + columns, row(pivot));
            std::swap(exponents[k], exponents[pivot]);
            inverse = {Galois16::Divide(1, row(k)[k])};
        }
        // P = D^-1 x the pivot rows, then D^-1 in D's place.
        std::fill_n(pivotRows.begin(), b * columns, 0);
        sources.clear();
        destinations.clear();
        for (std::size_t j = 0; j < b; ++j) {
            sources.push_back(bytesOf(row(k + j)));
            destinations.push_back(bytesOf(&pivotRows[j * columns]));
        }
        Galois16::MultiplyAddMatrixOnAllCores(inverse.data(), b, sources.data(), b, destinations.data(), rowBytes);
        for (std::size_t j = 0; j < b; ++j) std::copy_n(&inverse[j * b], b, &pivotRows[j * columns + k]);
        // Every other row: its words in the pivot columns taken out, then
        // their sum of the rows of P added.
        const std::size_t others = rows - b;
        factors.resize(others * b);
        destinations.clear();
        for (std::size_t i = 0; i < rows; ++i) {
            if (i < k || i >= k + b) destinations.push_back(bytesOf(row(i)));
        }
        const std::size_t runs = std::min(others, 4 * pool.Threads());
        pool.ForEach(runs, [&](std::size_t run) {
            for (std::size_t o = others * run / runs; o < others * (run + 1) / runs; ++o) {
                auto* words = reinterpret_cast<std::uint16_t*>(destinations[o]) + k;
                std::copy_n(words, b, &factors[o * b]);
                std::fill_n(words, b, 0);
            }
        });
        sources.clear();
        for (std::size_t j = 0; j < b; ++j) sources.push_back(bytesOf(&pivotRows[j * columns]));
        Galois16::MultiplyAddMatrixOnAllCores(factors.data(), others, sources.data(), b, destinations.data(), rowBytes);
        std::copy_n(pivotRows.begin(), b * columns, row(k));
        k += b;
    }
    return true;
}
}  // namespace

std::uint16_t InputSliceConstant(std::uint32_t inputSlice) { return Galois16::Power(2, ConstantLog(inputSlice)); }

std::uint16_t RecoveryCoefficient(std::uint32_t inputSlice, std::uint32_t exponent) {
    return Galois16::Power(2, ConstantLog(inputSlice) * (exponent % kFieldOrder));
}

void AddToRecovery(std::uint32_t inputSlice, std::uint32_t exponent, const unsigned char* band,
                   unsigned char* recovery, std::size_t bytes) {
    Galois16::MultiplyAddRegion(RecoveryCoefficient(inputSlice, exponent), band, recovery, bytes);
}

std::uint64_t RepairMemoryLimit() { return UsableMemory() / 2; }

std::string RepairSolution::Solve(const std::vector<std::uint32_t>& missing,
                                  const std::vector<std::uint32_t>& availableExponents, std::uint64_t memoryLimit) {
    missing_ = missing;
    exponents_.clear();
    inverse_.clear();
    inverse_.shrink_to_fit();
    const std::size_t r = missing.size();
    if (r > kLargestInputSliceCount) {
        return std::to_string(r) + " slices to rebuild, more than a set has (" +
               std::to_string(kLargestInputSliceCount) + ")";
    }
    if (availableExponents.size() < r) {
        return "needs " + std::to_string(r - availableExponents.size()) + " more recovery slices";
    }
    if (r == 0) return "";
    constexpr std::uint64_t kMiB = 1 << 20;
    if (MatrixBytes(r, r) > memoryLimit) {
        return std::to_string(r) + " slices to rebuild need " + std::to_string((MatrixBytes(r, r) + kMiB - 1) / kMiB) +
               " MiB for their matrix, more than the " + std::to_string(memoryLimit / kMiB) +
               " MiB this computer allows; par2 repair may do it";
    }
    // A few spare rows stand in for a choice that turns out singular; when
    // even they do not, all the recovery slices that memory allows.
    const std::size_t spare = availableExponents.size() - r;
    const std::size_t affordable = static_cast<std::size_t>(memoryLimit / MatrixBytes(1, r)) - r;
    std::size_t extra = std::min({spare, kSpareRows, affordable});
    for (;;) {
        std::vector<std::uint32_t> exponents(availableExponents.begin(), availableExponents.begin() + r + extra);
        inverse_.assign(exponents.size() * r, 0);
        WorkerPool::Shared().ForEach(exponents.size(), [&](std::size_t a) {
            for (std::size_t b = 0; b < r; ++b) inverse_[a * r + b] = RecoveryCoefficient(missing[b], exponents[a]);
        });
        if (InvertInPlace(inverse_, exponents, r)) {
            exponents_.assign(exponents.begin(), exponents.begin() + r);
            inverse_.resize(r * r);
            if (extra > kSpareRows) inverse_.shrink_to_fit();
            return "";
        }
        const std::size_t more = std::min(spare, affordable);
        if (extra == more) break;
        extra = more;
    }
    inverse_.clear();
    inverse_.shrink_to_fit();
    return "the recovery slices present do not determine the missing ones";
}

void RepairSolution::RebuildBand(std::size_t k, const unsigned char* const* buffers, std::size_t bytes,
                                 unsigned char* out) const {
    std::memset(out, 0, bytes);
    Galois16::MultiplyAddSum(&inverse_[k * missing_.size()], missing_.size(), buffers, out, bytes);
}

void RepairSolution::RebuildBands(const unsigned char* const* buffers, std::size_t bytes,
                                  unsigned char* const* outs) const {
    const std::size_t r = missing_.size();
    for (std::size_t k = 0; k < r; ++k) std::memset(outs[k], 0, bytes);
    Galois16::MultiplyAddMatrixOnAllCores(inverse_.data(), r, buffers, r, outs, bytes);
}
