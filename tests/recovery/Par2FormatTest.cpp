// The PAR2 format on its own: constants, ordering, layout and names, the
// packets read back, what the reader refuses or skips, and repairs of
// every kind of loss computed in memory.
#include <gtest/gtest.h>

#include <random>

#include "hash/Crc32.h"
#include "recovery/Galois16.h"
#include "tests/recovery/Par2TestSets.h"

namespace {
// The same seed gives the same bytes on each platform, since the output of mt19937 is fixed by the
// C++ standard. Tests can therefore rebuild their input by repeating the seed.
std::string RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Names count from 1 and the last piece takes what is left: 1000 bytes in pieces of 300 give f_1
// to f_3 of 300 bytes and f_4 of 100. Empty input gives no pieces.
std::vector<TestPiece> PiecesOf(const std::string& stem, const std::string& input, std::size_t pieceSize) {
    std::vector<TestPiece> pieces;
    for (std::size_t at = 0; at < input.size(); at += pieceSize) {
        pieces.push_back({stem + "_" + std::to_string(pieces.size() + 1), input.substr(at, pieceSize)});
    }
    return pieces;
}

std::vector<std::string> NamesOf(const std::vector<TestPiece>& pieces) {
    std::vector<std::string> names;
    for (const TestPiece& piece : pieces) names.push_back(piece.name);
    return names;
}

std::vector<Par2SetReading> ReadAll(const TestFiles& files) {
    // ReadSets needs somewhere to put its second result, which the callers of this helper do not
    // use.
    std::vector<const std::string*> scanned;
    return ReadSets(files, scanned);
}
}  // namespace

TEST(Par2Arithmetic, InputSliceConstantsArePowersOfTwoWithExponentsPrimeTo65535) {
    // The index counts the admitted exponents from 0, not the powers themselves: slice 2 has 2^4 =
    // 16, because exponent 3 shares a factor with 65535.
    const std::uint16_t first[] = {2, 4, 16, 128, 256, 2048, 8192, 16384, 4107, 32856, 17132};
    for (std::uint32_t i = 0; i < 11; ++i) EXPECT_EQ(InputSliceConstant(i), first[i]) << "slice " << i;
    EXPECT_EQ(RecoveryCoefficient(5, 0), 1);
    // A coefficient is the slice's constant raised to the recovery exponent. Slice 5 has the
    // constant 2048, so exponent 3 gives its cube, and exponent 0 gives 1.
    EXPECT_EQ(RecoveryCoefficient(5, 3), Galois16::Multiply(2048, Galois16::Multiply(2048, 2048)));
    // Indices start at 0, so the count itself is the first index out of range.
    EXPECT_THROW(InputSliceConstant(kLargestInputSliceCount), std::out_of_range);
}

TEST(Par2Packets, FilesAreOrderedByIdAsLittleEndianNumbers) {
    // As numbers, low is 255 and high is 2^120. A comparison from the first byte on, as memcmp or
    // the array's own operator does it, would put them the other way round.
    Par2Hash low{}, high{};
    low[0] = 0xFF;   // least significant byte
    high[15] = 0x01;  // most significant byte
    EXPECT_TRUE(FileIdBefore(low, high));
    EXPECT_FALSE(FileIdBefore(high, low));
    // An ID is not before itself, which a sort needs from its ordering.
    EXPECT_FALSE(FileIdBefore(low, low));
}

TEST(Par2Packets, FileChecksumsMatchTheSlicesZeroPaddedWhateverTheFeeding) {
    // The cases cover an empty file, a single slice with 2 bytes of padding (10 in 12), an exact
    // fit, several slices with a short last one, and a file of exactly 16 KiB. Chunks of 7777
    // bytes cross both the slice ends and the 16384-byte mark in the middle of an Update.
    struct Case {
        std::size_t length, sliceSize, chunk;
    } cases[] = {{0, 4, 1}, {10, 12, 3}, {12, 12, 5}, {100000, 16384, 4096}, {100001, 40000, 7777}, {16384, 32768, 16384}};
    for (const Case& c : cases) {
        const std::string bytes = RandomBytes(c.length, 7);
        Par2FileChecksums checksums(c.sliceSize);
        // The last chunk is cut to what is left. For the empty file the loop does not run, so
        // Finish has to work without an Update before it.
        for (std::size_t at = 0; at < bytes.size(); at += c.chunk) checksums.Update(bytes.data() + at, std::min(c.chunk, bytes.size() - at));
        const Par2File file = checksums.Finish("x");
        SCOPED_TRACE("length " + std::to_string(c.length) + ", slice " + std::to_string(c.sliceSize));
        Md5 whole, first;
        // The checksums of the file cover its real bytes only, while those of a slice include the
        // padding. For 10 bytes in slices of 12 the MD5s here are over 10 bytes and the slice's is
        // over 12.
        whole.Update(bytes.data(), bytes.size());
        first.Update(bytes.data(), std::min<std::size_t>(bytes.size(), 16384));
        EXPECT_EQ(file.length, c.length);
        EXPECT_EQ(file.md5, whole.Digest());
        EXPECT_EQ(file.md5First16k, first.Digest());
        ASSERT_EQ(file.slices.size(), SliceCount(c.length, c.sliceSize));
        for (std::size_t j = 0; j < file.slices.size(); ++j) {
            const std::string slice = BandOf(bytes, j * c.sliceSize, c.sliceSize);
            Md5 md5;
            md5.Update(slice.data(), slice.size());
            EXPECT_EQ(file.slices[j].md5, md5.Digest()) << "slice " << j;
            EXPECT_EQ(file.slices[j].crc32, Crc32(0, slice.data(), slice.size())) << "slice " << j;
        }
    }
}

TEST(Par2Layout, SliceSizeIsThePieceUpTo1GiBThenEqualSlicesOfAtMost1GiB) {
    constexpr std::uint64_t MiB = 1048576;
    // Up to 1 GiB the slice is the piece rounded up to a multiple of 4, so 1 gives 4 and 5 gives
    // 8. Above that, the piece is divided by the smallest suitable number of slices. 2^30 + 2 has
    // a single factor of two, so no whole quotient is a multiple of 4: half of it, 536870913, is
    // rounded up to 536870916.
    struct Case {
        std::uint64_t piece, slice;
    } cases[] = {
        {1, 4},
        {5, 8},
        {MiB, MiB},
        {1024 * MiB, 1024 * MiB},
        {1025 * MiB, 1025 * MiB / 2},
        {2049 * MiB, 683 * MiB},            // three slices, 3 divides 2049
        {2050 * MiB, 2050 * MiB / 4},       // not by 3: four
        {4095 * MiB, 4095 * MiB / 4},       // the FAT32 piece: 1023.75 MiB slices
        {(1ull << 30) + 2, ((1ull << 30) + 2 + 1) / 2 / 4 * 4 + 4},  // no whole division: padded
    };
    for (const Case& c : cases) {
        const std::uint64_t slice = SliceSizeForPiece(c.piece);
        EXPECT_EQ(slice, c.slice) << "piece " << c.piece;
        EXPECT_EQ(slice % 4, 0u);
        EXPECT_LE(slice, kLargestSlice);
    }
    // A started piece counts as well: ten whole pieces of one slice and a last piece of 1 byte
    // make 11.
    EXPECT_EQ(InputSliceCountOfDivide(10 * MiB + 1, MiB), 11u);
    // Each 4095 MiB piece takes 4 slices, so three of them take 12, and the single byte left over
    // needs one more.
    EXPECT_EQ(InputSliceCountOfDivide(4095 * MiB * 3 + 1, 4095 * MiB), 13u);
    EXPECT_EQ(InputSliceCountOfDivide(32769 * MiB, MiB), 32769u);  // the caller refuses above 32768
}

TEST(Par2Layout, VolumesAreNamedAsPar2cmdlineNamesThem) {
    // The first number is the volume's first exponent, volume * slicesPerVolume, padded to the
    // width of the total number of recovery slices. Volume 9 of 10 with 10 slices each starts at
    // 90, and the total of 100 has three digits, so it reads 090. With 10 single slices the last
    // exponent is 9, yet the width is two. The number after the plus sign is not padded.
    struct Case {
        std::uint32_t volume, slicesPerVolume, volumeCount;
        const wchar_t* name;
    } cases[] = {
        {0, 1, 9, L"x.vol0+1.par2"},     {8, 1, 9, L"x.vol8+1.par2"},     {0, 1, 10, L"x.vol00+1.par2"},
        {9, 1, 10, L"x.vol09+1.par2"},   {0, 2, 10, L"x.vol00+2.par2"},   {9, 2, 10, L"x.vol18+2.par2"},
        {2, 2, 3, L"x.vol4+2.par2"},     {9, 10, 10, L"x.vol090+10.par2"}, {0, 12, 1, L"x.vol00+12.par2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecoveryVolumeName(L"x", c.volume, c.slicesPerVolume, c.volumeCount), c.name);
        EXPECT_TRUE(IsRecoveryVolumeName(c.name, L"x")) << c.name;
    }
    EXPECT_EQ(IndexFileName(L"d"), L"d.par2");
    // Near misses: the index file, another base name, a missing number on either side, text after
    // the extension, a base name that only ends in x, and a wrong separator.
    for (const wchar_t* other : {L"x.par2", L"y.vol0+1.par2", L"x.vol+1.par2", L"x.vol0+.par2", L"x.vol0+1.par2.bak",
                                 L"xx.vol0+1.par2", L"x.vol0x1.par2"}) {
        EXPECT_FALSE(IsRecoveryVolumeName(other, L"x")) << other;
    }
    // Recognition is wider than what is written: letter case does not matter, and a minus sign is
    // accepted in place of the plus sign.
    EXPECT_TRUE(IsRecoveryVolumeName(L"x.VOL3-4.PAR2", L"x"));
    // A recovery packet has a 64-byte header and a 4-byte exponent before its data, so with slices
    // of 100 bytes each packet takes 168 and the data of the third starts at 336 + 68 = 404.
    EXPECT_EQ(RecoveryDataOffset(0, 100), 68u);
    EXPECT_EQ(RecoveryDataOffset(2, 100), 2 * 168u + 68);
}

TEST(Par2Reader, ReadsBackWhatTheBuilderWrites) {
    // The pieces have 4000, 4000 and 2000 bytes, which is 2 + 2 + 1 = 5 input slices of 2000. Two
    // volumes of two slices give the recovery exponents 0 to 3.
    const std::vector<TestPiece> pieces = PiecesOf("d.iso", RandomBytes(10000, 1), 4000);
    const TestFiles files = MakeSet(L"d", pieces, 2000, 2, 2);
    const std::vector<Par2SetReading> sets = ReadAll(files);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(SetMismatch(sets[0], NamesOf(pieces)), "");
    const Par2Set& set = sets[0].set;
    EXPECT_EQ(set.sliceSize, 2000u);
    EXPECT_EQ(set.creator, "Sundrix test");
    ASSERT_EQ(set.files.size(), 3u);
    // Files are kept in the order of their IDs, not of the pieces, because the numbering of the
    // input slices follows that order.
    for (std::size_t k = 0; k + 1 < set.files.size(); ++k) EXPECT_TRUE(FileIdBefore(FileId(set.files[k]), FileId(set.files[k + 1])));
    // Asking for the index after the last file gives the number of input slices in the set.
    EXPECT_EQ(set.FirstSliceOf(3), 5u);
    ASSERT_EQ(set.recovery.size(), 4u);
    for (std::uint32_t e = 0; e < 4; ++e) EXPECT_EQ(set.recovery[e].exponent, e);
    std::vector<Par2File> expected;
    for (const TestPiece& piece : pieces) {
        Par2FileChecksums checksums(2000);
        checksums.Update(piece.bytes.data(), piece.bytes.size());
        expected.push_back(checksums.Finish(piece.name));
    }
    // The set's ID depends on the order of its files, so the descriptions have to be sorted before
    // the ID is computed and before they are compared one by one.
    expected = SortByFileId(expected);
    EXPECT_EQ(set.id, RecoverySetId(2000, expected));
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(set.files[k].name, expected[k].name);
        EXPECT_EQ(set.files[k].length, expected[k].length);
        EXPECT_EQ(set.files[k].md5, expected[k].md5);
        EXPECT_EQ(set.files[k].slices, expected[k].slices);
    }
}

TEST(Par2Reader, SkipsGarbageAndDamagedPacketsAndKeepsSetsApart) {
    const std::vector<TestPiece> pieces = PiecesOf("a", RandomBytes(300, 2), 100);
    const std::vector<TestPiece> others = PiecesOf("b", RandomBytes(300, 3), 100);
    const std::string index = MakeSet(L"a", pieces, 100, 1, 1).at("a.par2");
    const std::string otherIndex = MakeSet(L"b", others, 100, 1, 1).at("b.par2");
    // Length of the main packet: the 64-byte header, 8 bytes of slice size, 4 of file count and a
    // 16-byte ID for each of the three files, 124 in all.
    const std::size_t kMainLength = 64 + 12 + 3 * 16;
    std::string damaged = index;
    // The packet's MD5 covers its body, so a single flipped bit makes the reader drop the whole
    // packet.
    damaged[70] ^= 1;  // inside the main packet's body

    // Sets come out in the order in which they first appear, so in the case of two sets the
    // foreign one is examined. With a damaged main packet the other packets still carry the set's
    // ID, so there is one set, though an unusable one. The last case repeats the first letter of
    // the magic without ever completing it.
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t sets;
        const char* fault;  // of the first set, against pieces "a_1".."a_3"
    } cases[] = {
        {"garbage around and between", "PAR2\0PKT" + std::string(100, 'x') + index.substr(0, kMainLength) + "PAR2" + index.substr(kMainLength) + "junk",
         1, ""},
        {"a damaged main packet", damaged, 1, "its main packet is missing"},
        {"two sets", otherIndex + index, 2, "its files are not the pieces (it names \"b_1\")"},
        {"only the main packet", index.substr(0, kMainLength + 10), 1, "the description of one of its files is missing"},
        {"nothing", std::string(1000, 'P'), 0, ""},
    };
    for (const Case& c : cases) {
        const std::vector<Par2SetReading> sets = ReadAll({{"x.par2", c.bytes}});
        ASSERT_EQ(sets.size(), c.sets) << c.what;
        if (!sets.empty()) {
            EXPECT_EQ(SetMismatch(sets[0], NamesOf(pieces)), c.fault) << c.what;
        }
    }
    const std::vector<Par2SetReading> sets = ReadAll({{"x.par2", index}});
    // With different counts the message gives the numbers and not the name of a file.
    EXPECT_EQ(SetMismatch(sets[0], {"a_1", "a_2"}), "it describes 3 files, not the 2 pieces");
}

TEST(Par2Reader, KeepsASetOfTheMostInputSlicesWithinItsMemoryBound) {
    // Pieces of 4 bytes with slices of 4 give one input slice to each file, so the set has as many
    // files as it may have slices. The long names make each description larger.
    const std::vector<TestPiece> pieces = PiecesOf("a_long_name_for_a_piece.iso", RandomBytes(4 * kLargestInputSliceCount, 6), 4);
    const std::vector<Par2SetReading> sets = ReadAll(MakeSet(L"a", pieces, 4, 1, 1));
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(SetMismatch(sets[0], NamesOf(pieces)), "");
    EXPECT_EQ(sets[0].set.recovery.size(), 1u);
}

TEST(Par2Reader, LocatesRecoveryDataWithoutKeepingItAndChecksItsMd5) {
    const std::vector<TestPiece> pieces = PiecesOf("p", RandomBytes(3000, 4), 1000);
    TestFiles files = MakeSet(L"p", pieces, 1000, 3, 1);
    std::string& volume = files.at("p.vol1+1.par2");
    // The volume starts with its recovery packet, whose data begins at byte 68, so this flips one
    // bit in the middle of the data. The packet's MD5 then fails and exponent 1 is missing below,
    // while 0 and 2 remain.
    volume[68 + 500] ^= 0x40;  // its recovery data
    const std::vector<Par2SetReading> sets = ReadAll(files);
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].set.recovery.size(), 2u);
    EXPECT_EQ(sets[0].set.recovery[0].exponent, 0u);
    EXPECT_EQ(sets[0].set.recovery[1].exponent, 2u);
    EXPECT_EQ(sets[0].set.recovery[1].dataOffset, 68u);
}

TEST(Par2Reader, BoundsWhatItReadsWhateverThePacketsClaim) {
    // Packet headers every 64 bytes, each claiming to run to the end: each
    // would be hashed to the end, quadratic in the size, without the bound.
    std::string bytes;
    // 4 MiB hold 65536 such headers. With an average claim of 2 MiB, hashing each to its end would
    // read about 128 GiB, against the 24 MiB allowed below.
    const std::size_t size = 4 << 20;
    while (bytes.size() < size) {
        std::string header(64, '\0');
        std::memcpy(&header[0], kPacketMagic, 8);
        // The claim runs exactly to the end of the data, so it cannot be dismissed as reaching
        // past it: the first header claims 4 MiB and the last 64 bytes. The MD5 field stays zero,
        // so no header turns out to be a packet.
        const std::uint64_t length = size - bytes.size();
        // The length is a little-endian number at offset 8, and the packet type sits at offset 48.
        for (int i = 0; i < 8; ++i) header[8 + i] = static_cast<char>(length >> (8 * i));
        std::memcpy(&header[48], kRecoverySliceType, 16);
        bytes += header;
    }
    std::uint64_t read = 0;
    Par2SetReader reader;
    const Par2FileScan scan = reader.ScanFile(0, bytes.size(), [&](std::uint64_t offset, unsigned char* buffer, std::size_t count) {
        // Bytes read again are counted again, so the total shows rereading and not just how far
        // the scan got.
        read += count;
        std::memcpy(buffer, bytes.data() + offset, count);
    });
    EXPECT_TRUE(scan.cutShort);
    EXPECT_LE(read, 2 * size + (16u << 20));
    EXPECT_EQ(scan.packets, 0u);
}

TEST(Par2Reader, ReadsEachByteOnceAndKeepsEveryPacketOfVolumesOfSmallOnes) {
    // The packets range from 72 bytes to just over 1 MiB, and most sizes are no power of two, so
    // packet ends fall at many different places in the blocks the scan reads.
    struct Case {
        std::uint64_t sliceSize;
        std::uint32_t count;
    } cases[] = {{5004, 800}, {4096, 1500}, {1000, 4000}, {4, 20000}, {1 << 20, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("slices of " + std::to_string(c.sliceSize) + " bytes, " + std::to_string(c.count));
        const std::string volume = ScanOnlySet("f", c.sliceSize * 10, c.sliceSize, c.count);
        const TestScan scanned = ScanBytes(volume);
        // Equality means that no byte was read twice and none was left out, even where a packet
        // continues from one read into the next.
        EXPECT_EQ(scanned.read, volume.size());
        EXPECT_TRUE(scanned.scan.Whole());
        EXPECT_EQ(scanned.scan.recoverySlices, c.count);
        ASSERT_EQ(scanned.sets.size(), 1u);
        EXPECT_EQ(SetMismatch(scanned.sets[0], {"f"}), "");
        EXPECT_EQ(scanned.sets[0].set.recovery.size(), c.count);
    }
}

TEST(Par2Reader, FindsThePacketsInsideOneWhoseLengthLies) {
    // A header claiming to run over all that follows (its MD5 wrong), then
    // 1 MiB of garbage and the packets of a set, shifted byte by byte so
    // that the first magic lies across the place the scan's window moves on.
    const std::string set = ScanOnlySet("f", 10000, 1000, 1100);
    // The magic has 8 bytes, so twelve shifts move it right across a boundary at 1 MiB, with some
    // positions to spare.
    for (std::size_t shift = 0; shift < 12; ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        std::string bytes((1 << 20) + shift, 'g');
        bytes += set;
        // Packet lengths are multiples of 4, and the false claim must keep to that to be taken up
        // at all. The outer remainder turns a padding of 4 into 0 when the size already fits.
        bytes.resize(bytes.size() + (4 - bytes.size() % 4) % 4, 'g');
        // The false header overwrites the start of the garbage, so neither the size nor the place
        // of the real packets changes.
        std::memcpy(&bytes[0], kPacketMagic, 8);
        for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<char>(static_cast<std::uint64_t>(bytes.size()) >> (8 * i));
        std::memcpy(&bytes[48], kRecoverySliceType, 16);
        const TestScan scanned = ScanBytes(bytes);
        EXPECT_FALSE(scanned.scan.cutShort);
        EXPECT_EQ(scanned.scan.recoverySlices, 1100u);
        // The false header, the garbage and the padding all count as outside packets, although the
        // false claim covered the real packets too.
        EXPECT_EQ(scanned.scan.bytesInNoPacket, bytes.size() - set.size());
        // One pass may go into hashing the false packet to its end and a second into searching the
        // same bytes for real ones.
        EXPECT_LE(scanned.read, 2 * bytes.size());
    }
}

TEST(Par2Reader, SaysWhatACutOrDamagedFileStillGives) {
    const std::vector<TestPiece> pieces = PiecesOf("p", RandomBytes(3000, 4), 1000);
    const std::string volume = MakeSet(L"p", pieces, 1000, 1, 3).at("p.vol0+3.par2");
    const std::size_t packet = 68 + 1000;  // the recovery packets first, then the critical ones
    // A packet that is cut or damaged counts in full as bytes in no packet. Cutting 500 bytes into
    // the second leaves 1 slice and 500 stray bytes, while flipping one of its bytes costs all
    // 1068 but leaves the first and third. The garbage is built with an explicit length of 16,
    // since the zero byte inside it would otherwise end the string early.
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t recoverySlices;
        std::uint64_t bytesInNoPacket;
    } cases[] = {
        {"whole", volume, 3, 0},
        {"cut in the second recovery packet", volume.substr(0, packet + 500), 1, 500},
        {"cut in a header", volume.substr(0, packet + 30), 1, 30},
        {"a byte of the second recovery packet flipped", volume.substr(0, packet + 600) + char(volume[packet + 600] ^ 1) + volume.substr(packet + 601), 2, packet},
        {"garbage after it", volume + std::string("PAR2\0PKT garbage", 16), 3, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TestScan scanned = ScanBytes(c.bytes);
        EXPECT_EQ(scanned.scan.recoverySlices, c.recoverySlices);
        EXPECT_EQ(scanned.scan.bytesInNoPacket, c.bytesInNoPacket);
        EXPECT_EQ(scanned.scan.Whole(), c.bytesInNoPacket == 0);
        EXPECT_FALSE(scanned.scan.cutShort);
    }
}

TEST(Par2Reader, LeavesOutSetsWhoseStatedLengthsDoNotFitWhatIsThere) {
    // Builds only the packets that describe a set, with zeroed checksums and no recovery data. The
    // packets themselves are well formed, so what is judged is whether the stated lengths agree.
    const auto described = [](std::uint64_t length, std::uint64_t sliceSize, std::size_t slices) {
        Par2File file;
        file.name = "f";
        file.length = length;
        file.md5 = file.md5First16k = Par2Hash{};
        file.slices.resize(slices);
        return CriticalPackets(sliceSize, {file}, "liar");
    };
    // Without recovery data, the largest slice accepted is the largest file rounded up to a
    // multiple of 4: 13 bytes allow 16, but 12 bytes allow only 12. Recovery data of the stated
    // size lifts this limit, as with 400 for a file of 12 bytes. A file of 100 bytes in slices of
    // 4 needs 25 checksums, so 3 do not fit, and a list above the allowed count is reported as
    // missing.
    struct Case {
        const char* what;
        std::string bytes;
        const char* fault;
    } cases[] = {
        {"slices of 2^62 bytes", described(3 << 20, 1ull << 62, 1),
         "its slice size (4611686018427387904 bytes) is larger than its largest file (3145728 bytes), and no "
         "recovery data of that size was found"},
        {"a slice of the file rounded up to 4", described(13, 16, 1), ""},
        {"a slice 4 bytes larger", described(12, 16, 1),
         "its slice size (16 bytes) is larger than its largest file (12 bytes), and no recovery data of that size was found"},
        {"a larger slice with its recovery data, as some clients write", ScanOnlySet("f", 12, 400, 1), ""},
        {"too few slice checksums", described(100, 4, 3), "the slice checksums of \"f\" do not fit its length"},
        {"more slice checksums than a set may have", described(4 * (kLargestInputSliceCount + 1), 4, kLargestInputSliceCount + 1),
         "the slice checksums of \"f\" are missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TestScan scanned = ScanBytes(c.bytes);
        ASSERT_EQ(scanned.sets.size(), 1u);
        EXPECT_EQ(SetMismatch(scanned.sets[0], {"f"}), c.fault);
    }
    // Recovery data of another length than the slices is not the set's.
    std::string mixed = ScanOnlySet("f", 4000, 400, 2);
    // The appended packets repeat exponents 0 and 1 and add 2. Five recovery packets give the
    // three slices expected below, so a repeated exponent is kept once.
    mixed += ScanOnlySet("f", 4000, 400, 3).substr(mixed.size() - 2 * (68 + 400));  // exponents 0 to 2
    const TestScan scanned = ScanBytes(mixed + ScanOnlySet("g", 4000, 800, 1));
    ASSERT_EQ(scanned.sets.size(), 2u);
    EXPECT_EQ(scanned.sets[0].set.recovery.size(), 3u);
}

TEST(Par2Reader, NamesTheSetsOwnFileCutToAReadableLength) {
    // All files have the same 5 bytes, so the sets differ in their names alone.
    const auto setOf = [](const std::vector<std::string>& names) {
        std::vector<TestPiece> pieces;
        for (const std::string& name : names) pieces.push_back({name, "bytes"});
        return ReadAll(MakeSet(L"x", pieces, 8, 1, 1));
    };
    // Sorted, its third name is no piece, its second is one.
    EXPECT_EQ(SetMismatch(setOf({"a_1", "a_3", "a_9"}).at(0), {"a_1", "a_2", "a_3"}),
              "its files are not the pieces (it names \"a_9\")");
    std::string accented;
    for (int i = 0; i < 520000; ++i) accented += "\xc3\xa9";  // 1,040,000 bytes of two-byte characters
    const std::string mismatch = SetMismatch(setOf({"a_1", "a_2", "b" + accented}).at(0), {"a_1", "a_2", "a_3"});
    // The leading b puts the two-byte characters at odd offsets, so a cut after an even number of
    // bytes would split one. The expected text stops after 1 + 47 * 2 = 95 bytes, at the end of a
    // whole character.
    std::string shown = "b";
    for (int i = 0; i < 47; ++i) shown += "\xc3\xa9";
    EXPECT_EQ(mismatch, "its files are not the pieces (it names \"" + shown + "...\")");
}

TEST(Par2Repair, RebuildsAnyLossUpToTheRecoverySlicesPresent) {
    struct Case {
        // What counts is the number of missing slices, not of pieces. With 1000 bytes in pieces of
        // 400 and slices of 200, losing f_2 costs 2 slices and the flipped byte in f_1 costs 1,
        // which the 4 recovery slices cover. Losing three single-slice pieces with 2 recovery
        // slices leaves 1 short. The case of a volume alone shows that a volume also carries the
        // descriptions, as the index is gone.
        const char* what;
        std::size_t inputSize, pieceSize, sliceSize;
        std::uint32_t volumes, slicesPerVolume;
        std::vector<std::string> lost;     // pieces deleted
        std::vector<std::string> damaged;  // pieces with a byte flipped
        std::vector<std::string> dropped;  // PAR2 files deleted
        const char* fault;
    } cases[] = {
        {"first piece", 1000, 300, 300, 1, 1, {"f_1"}, {}, {}, ""},
        {"short last piece", 1000, 300, 300, 1, 1, {"f_4"}, {}, {}, ""},
        {"two pieces, one damaged", 1000, 300, 300, 2, 1, {"f_2"}, {"f_3"}, {}, ""},
        {"every piece", 900, 300, 300, 3, 1, {"f_1", "f_2", "f_3"}, {}, {}, ""},
        {"volume alone", 1000, 300, 300, 2, 1, {"f_1"}, {}, {"f.par2", "f.vol0+1.par2"}, ""},
        {"slices per piece", 1000, 400, 200, 2, 2, {"f_2"}, {"f_1"}, {}, ""},
        {"a damaged slice only", 1000, 400, 200, 1, 2, {}, {"f_1", "f_3"}, {}, ""},
        {"too few", 1000, 300, 300, 2, 1, {"f_1", "f_2", "f_3"}, {}, {}, "needs 1 more recovery slices"},
        {"too few left", 1000, 300, 300, 2, 1, {"f_1", "f_2"}, {}, {"f.vol1+1.par2"}, "needs 1 more recovery slices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<TestPiece> pieces = PiecesOf("f", RandomBytes(c.inputSize, 5), c.pieceSize);
        TestFiles files = MakeSet(L"f", pieces, c.sliceSize, c.volumes, c.slicesPerVolume);
        for (const TestPiece& piece : pieces) files[piece.name] = piece.bytes;
        for (const std::string& name : c.lost) files.erase(name);
        // The byte in the middle is changed and the size is kept, so only checksums can reveal it.
        // In a 400-byte piece that is byte 200, the first of its second slice.
        for (const std::string& name : c.damaged) files.at(name)[files.at(name).size() / 2] ^= 1;
        // Checked, because a misspelled name would delete nothing and leave the case easier than
        // it claims to be.
        for (const std::string& name : c.dropped) ASSERT_EQ(files.erase(name), 1u) << name;
        // The result must not depend on the band size. 2 is a single field word, 6 does not divide
        // a slice of 200 evenly, and 1000 is larger than any slice here.
        for (std::size_t band : {std::size_t{2}, std::size_t{6}, std::size_t{1000}}) {
            const TestRepair repair = RepairPieces(files, NamesOf(pieces), band);
            EXPECT_EQ(repair.fault, c.fault);
            if (!repair.fault.empty()) continue;
            // Intact pieces must not be rebuilt, so the count is exactly that of the lost and
            // damaged ones. This also makes sure that the loop below has something to compare.
            EXPECT_EQ(repair.rebuilt.size(), c.lost.size() + c.damaged.size());
            for (const TestPiece& piece : pieces) {
                const auto rebuilt = repair.rebuilt.find(piece.name);
                if (rebuilt != repair.rebuilt.end()) {
                    EXPECT_EQ(rebuilt->second, piece.bytes) << piece.name;
                }
            }
        }
    }
}

TEST(Par2Repair, SkipsARecoverySliceThatAddsNothingAndRefusesTooLargeARepair) {
    // Two missing slices and the same exponent twice: one row, not enough.
    RepairSolution solution;
    // Equal exponents give equal rows, so the second adds no new equation for the two unknowns.
    EXPECT_EQ(solution.Solve({0, 1}, {3, 3}), "the recovery slices present do not determine the missing ones");
    EXPECT_EQ(solution.Solve({0, 1}, {3, 3, 5}), "");
    // The list holds the exponents actually used, without the repeated 3. The same object was used
    // for the failed attempt before, so Solve must not carry anything over from it.
    EXPECT_EQ(solution.Exponents(), (std::vector<std::uint32_t>{3, 5}));
    std::vector<std::uint32_t> many(kLargestRepairCount + 1);
    // The exponents are all different, so repeated rows cannot be the reason for the refusal; the
    // count is one above the limit.
    for (std::uint32_t i = 0; i < many.size(); ++i) many[i] = i;
    EXPECT_NE(solution.Solve(many, many), "");
}
