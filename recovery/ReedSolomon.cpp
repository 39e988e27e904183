#include "recovery/ReedSolomon.h"

#include <cstring>
#include <stdexcept>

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

using Row = std::vector<std::uint16_t>;

// row -= factor * other
void SubtractScaled(Row& row, std::uint16_t factor, const Row& other) {
    if (factor == 0) return;
    for (std::size_t c = 0; c < row.size(); ++c) row[c] ^= Galois16::Multiply(factor, other[c]);
}

void Scale(Row& row, std::uint16_t factor) {
    for (std::uint16_t& value : row) value = Galois16::Multiply(factor, value);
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

std::string RepairSolution::Solve(const std::vector<std::uint32_t>& missing,
                                  const std::vector<std::uint32_t>& availableExponents) {
    missing_ = missing;
    exponents_.clear();
    inverse_.clear();
    const std::size_t r = missing.size();
    if (r > kLargestRepairCount) {
        return std::to_string(r) + " slices to rebuild, more than the " + std::to_string(kLargestRepairCount) +
               " one repair can";
    }
    if (availableExponents.size() < r) {
        return "needs " + std::to_string(r - availableExponents.size()) + " more recovery slices";
    }
    auto rowOf = [&](std::uint32_t exponent) {
        Row row(r);
        for (std::size_t b = 0; b < r; ++b) row[b] = RecoveryCoefficient(missing[b], exponent);
        return row;
    };

    // Take the exponents in order while each adds a row independent of the
    // ones taken (kept reduced, each with a leading 1 in its pivot column).
    std::vector<Row> reduced;
    std::vector<std::size_t> pivots;
    for (std::size_t k = 0; k < availableExponents.size() && exponents_.size() < r; ++k) {
        Row row = rowOf(availableExponents[k]);
        for (std::size_t j = 0; j < reduced.size(); ++j) SubtractScaled(row, row[pivots[j]], reduced[j]);
        std::size_t pivot = 0;
        while (pivot < r && row[pivot] == 0) ++pivot;
        if (pivot == r) continue;
        Scale(row, Galois16::Divide(1, row[pivot]));
        reduced.push_back(std::move(row));
        pivots.push_back(pivot);
        exponents_.push_back(availableExponents[k]);
    }
    if (exponents_.size() < r) {
        exponents_.clear();
        return "the recovery slices present do not determine the missing ones";
    }

    // Gauss-Jordan on [A | I], A[a][b] the factor of missing slice b in
    // recovery slice exponents_[a]; A is invertible by the choice above.
    std::vector<Row> left;
    std::vector<Row> right;
    for (std::size_t a = 0; a < r; ++a) {
        left.push_back(rowOf(exponents_[a]));
        right.emplace_back(r, 0);
        right[a][a] = 1;
    }
    for (std::size_t column = 0; column < r; ++column) {
        std::size_t pivot = column;
        while (left[pivot][column] == 0) ++pivot;
        std::swap(left[pivot], left[column]);
        std::swap(right[pivot], right[column]);
        const std::uint16_t scale = Galois16::Divide(1, left[column][column]);
        Scale(left[column], scale);
        Scale(right[column], scale);
        for (std::size_t a = 0; a < r; ++a) {
            if (a == column) continue;
            const std::uint16_t factor = left[a][column];
            SubtractScaled(left[a], factor, left[column]);
            SubtractScaled(right[a], factor, right[column]);
        }
    }
    for (const Row& row : right) inverse_.insert(inverse_.end(), row.begin(), row.end());
    return "";
}

void RepairSolution::RebuildBand(std::size_t k, const unsigned char* const* buffers, std::size_t bytes,
                                 unsigned char* out) const {
    const std::size_t r = missing_.size();
    std::memset(out, 0, bytes);
    for (std::size_t a = 0; a < r; ++a) Galois16::MultiplyAddRegion(inverse_[k * r + a], buffers[a], out, bytes);
}

void RepairSolution::RebuildBands(const unsigned char* const* buffers, std::size_t bytes,
                                  unsigned char* const* outs) const {
    for (std::size_t k = 0; k < missing_.size(); ++k) RebuildBand(k, buffers, bytes, outs[k]);
}
