/*
 * Checks CMp3Enc against the scripted encoder library and a per-user registry. The fixture loads
 * libgogo_stub.so from the test program's directory and clears its recorded state before any
 * encoder exists, then reads the calls the encoder makes through StubGetState. The tests cover the
 * configuration Open sends, how library input requests are served from the block passed to
 * EncodeBlock, refusal before a successful Open, the close-then-end order at teardown, and
 * unloading when initialisation fails or an entry point is missing. The last test covers loading
 * by a registry path. CTempRegistry points XDG_CONFIG_HOME at an empty temporary folder for every
 * test that reads the registry.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <numeric>
#include <string>

#include "CMp3Enc.h"
#include "GogoStub.h"
#include "LibraryLoader.h"
#include "Registry.h"
#include "TempDir.h"

namespace {

// The encoder hands its output to whatever function it was opened with; these tests only check
// that it is passed through.
int DiscardOutput(const void*, uint32_t) {
    return 0;
}

// Builds a path in the directory that ProgramDirectory reports, where the stub libraries sit.
std::string BesideTests(const std::string& szName) {
    return std::string(ProgramDirectory()) + "/" + szName;
}

// RTLD_NOLOAD returns a handle only for a library already loaded and never loads one. The dlclose
// drops the reference that lookup took, so checking does not change the count.
bool IsLibraryLoaded(const std::string& szPath) {
    void* h = dlopen(szPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) {
        dlclose(h);
    }
    return h != nullptr;
}

// Points the per-user registry at an empty temporary folder for the test's lifetime.
class CTempRegistry {
public:
    // The previous value is saved so the destructor can restore it, or remove the variable if
    // there was none.
    CTempRegistry() {
        const char* sz = std::getenv("XDG_CONFIG_HOME");
        m_bHadOld = sz != nullptr;
        m_szOld = m_bHadOld ? sz : "";
        setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
    }
    // Writes the registry file with one value, as a user or an installer would.
    void Set(const char* pszKey, const char* pszName, ERegType eType, const std::string& szData) {
        // mkdir's result is ignored, so an existing folder is fine. Each Set rewrites the whole
        // file, leaving one section with one value, such as "[Key]\nINSTPATH=REG_SZ:/path\n".
        mkdir((m_dir.Path() + "/talvane").c_str(), 0700);
        WriteFileBytes(m_dir.Path() + "/talvane/registry",
                       std::string("[") + pszKey + "]\n" + pszName + "=" +
                           (eType == ERegType::String ? "REG_SZ:" : "REG_EXPAND_SZ:") + szData +
                           "\n");
    }
    ~CTempRegistry() {
        if (m_bHadOld) {
            setenv("XDG_CONFIG_HOME", m_szOld.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

private:
    // Declared before the other members, so the folder exists before the constructor body reads
    // its path.
    CTempDir m_dir;
    bool m_bHadOld = false;
    std::string m_szOld;
};

// Holds the scripted library loaded, so that its record of calls outlives the encoder under test
// (which gets the same handle from the loader).
class Mp3EncoderStubTest : public ::testing::Test {
protected:
    // Loads the stub by full path. Resetting its state keeps counts or scripts left by an earlier
    // test out of this one, should the library have stayed resident.
    void SetUp() override {
        m_hStub = dlopen(BesideTests("libgogo_stub.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_hStub, nullptr) << dlerror();
        auto pfnGetState = reinterpret_cast<PFNStubGetState>(dlsym(m_hStub, "StubGetState"));
        ASSERT_NE(pfnGetState, nullptr);
        m_pStub = pfnGetState();
        *m_pStub = SStubState{};
    }
    void TearDown() override {
        if (m_hStub != nullptr) {
            dlclose(m_hStub);
        }
    }
    // Maps an entry name to its counter; −1 marks a name not found in GOGO_ENTRY_NAMES.
    int Calls(const char* szEntry) const {
        for (int i = 0; i < 9; ++i) {
            if (std::string(GOGO_ENTRY_NAMES[i]) == szEntry) {
                return m_pStub->anCalls[i];
            }
        }
        return -1;
    }

    // Constructed before SetUp runs, so every encoder made in the test already sees the empty
    // registry.
    CTempRegistry m_registry;
    void* m_hStub = nullptr;
    SStubState* m_pStub = nullptr;
};

// Open must send exactly four configuration items, the second carrying the output function and the
// third the bit rate 112, then call MPGE_detectConfigure once. The copied input record must name
// Mp3InputCallback with 16-bit, 44100 Hz stereo.
TEST_F(Mp3EncoderStubTest, OpenConfiguresInputOutputAndBitRateInOrder) {
    CMp3Enc enc("libgogo_stub.so");
    ASSERT_TRUE(enc.IsLoaded());
    EXPECT_EQ(Calls("MPGE_initializeWork"), 1);
    ASSERT_EQ(enc.Open(DiscardOutput, 112), 0);
    EXPECT_TRUE(enc.IsOpen());

    ASSERT_EQ(m_pStub->aConfig.size(), 4u);
    const uint32_t anItems[4][2] = {{1, 2}, {2, 2}, {4, 112}, {9, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m_pStub->aConfig[i].nItem, anItems[i][0]) << i;
        EXPECT_EQ(m_pStub->aConfig[i].nValue, anItems[i][1]) << i;
    }
    EXPECT_EQ(m_pStub->aConfig[1].pData, reinterpret_cast<const void*>(&DiscardOutput));
    EXPECT_EQ(m_pStub->aConfig[2].pData, nullptr);
    EXPECT_EQ(m_pStub->aConfig[3].pData, nullptr);
    const MpgeInputRecord& input = m_pStub->input;
    EXPECT_EQ(input.pfnInput, &Mp3InputCallback);
    EXPECT_EQ(input.nStreamLength, 0xFFFFFFFFu);
    EXPECT_EQ(input.nBitsPerSample, 16u);
    EXPECT_EQ(input.nSamplesPerSecond, 44100u);
    EXPECT_EQ(input.nChannels, 2u);
    EXPECT_EQ(Calls("MPGE_detectConfigure"), 1);
}

struct SInputCase {
    const char* szName;
    std::vector<uint32_t> anRequests;  // what the library asks for during one frame call
};

class Mp3InputRequestTest : public Mp3EncoderStubTest,
                            public ::testing::WithParamInterface<SInputCase> {};

// The block holds 1, 2, 3 … and wraps to 0 after 255 because it is uint8_t, so every served byte
// shows its position. Each request must start again at the block's first byte, and bytes past the
// block's end must be zero.
TEST_P(Mp3InputRequestTest, ServedFromTheBlockStartPaddedWithZeros) {
    std::vector<uint8_t> abBlock(CMp3Enc::BLOCK_BYTES);
    std::iota(abBlock.begin(), abBlock.end(), uint8_t{1});
    m_pStub->anRequests = GetParam().anRequests;

    CMp3Enc enc("libgogo_stub.so");
    ASSERT_EQ(enc.Open(DiscardOutput, 112), 0);
    ASSERT_EQ(enc.EncodeBlock(abBlock.data(), static_cast<int>(abBlock.size())), 0);

    // One recorded buffer per request, including a request of zero bytes.
    ASSERT_EQ(m_pStub->aInputs.size(), GetParam().anRequests.size());
    for (const auto& abGot : m_pStub->aInputs) {
        // A request larger than the block is compared only over the block's length; everything
        // after that is padding.
        const size_t nData = std::min(abGot.size(), abBlock.size());
        EXPECT_TRUE(std::equal(abGot.begin(), abGot.begin() + nData, abBlock.begin()));
        EXPECT_TRUE(
            std::all_of(abGot.begin() + nData, abGot.end(), [](uint8_t b) { return b == 0; }))
            << abGot.size() - nData << " padding bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Mp3InputRequestTest,
    ::testing::Values(SInputCase{"OneFrame", {4608}}, SInputCase{"MoreThanTheBlock", {6000}},
                      SInputCase{"LessThanTheBlock", {1000}},
                      SInputCase{"RepeatedRequestsStartOver", {1000, 1000, 6000}},
                      SInputCase{"Nothing", {0}}),
    [](const auto& info) { return std::string(info.param.szName); });

// EncodeBlock returns −1 before Open and after an Open whose detect step failed, and in both cases
// never reaches MPGE_processFrame. Open hands back the library's result, here 5.
TEST_F(Mp3EncoderStubTest, EncodeBlockBeforeOpenLeavesTheLibraryAlone) {
    const std::vector<uint8_t> abBlock(CMp3Enc::BLOCK_BYTES);
    CMp3Enc enc("libgogo_stub.so");
    ASSERT_TRUE(enc.IsLoaded());
    EXPECT_EQ(enc.EncodeBlock(abBlock.data(), CMp3Enc::BLOCK_BYTES), -1);

    m_pStub->nDetectResult = 5;  // a configuration the library refuses
    EXPECT_EQ(enc.Open(DiscardOutput, 112), 5);
    EXPECT_FALSE(enc.IsOpen());
    EXPECT_EQ(enc.EncodeBlock(abBlock.data(), CMp3Enc::BLOCK_BYTES), -1);
    EXPECT_EQ(Calls("MPGE_processFrame"), 0);
}

// Reopening repeats the four configuration items and the detect step without a new
// MPGE_initializeWork. Destroying an open encoder calls MPGE_closeCoder, then MPGE_endCoder.
TEST_F(Mp3EncoderStubTest, CloseThenTeardownEndsTheLibrary) {
    {
        CMp3Enc enc("libgogo_stub.so");
        ASSERT_EQ(enc.Open(DiscardOutput, 112), 0);
        EXPECT_EQ(enc.Close(), 0);
        EXPECT_EQ(enc.Close(), 0);  // closing a closed encoder calls nothing
        ASSERT_EQ(enc.Open(DiscardOutput, 112), 0);
    }  // still open here: the teardown closes, then ends
    const std::vector<std::string> aExpected = {
        "MPGE_initializeWork", "MPGE_setConfigure",    "MPGE_setConfigure", "MPGE_setConfigure",
        "MPGE_setConfigure",   "MPGE_detectConfigure", "MPGE_closeCoder",   "MPGE_setConfigure",
        "MPGE_setConfigure",   "MPGE_setConfigure",    "MPGE_setConfigure", "MPGE_detectConfigure",
        "MPGE_closeCoder",     "MPGE_endCoder"};
    EXPECT_EQ(m_pStub->aCallOrder, aExpected);
}

// A nonzero MPGE_initializeWork result leaves IsLoaded false: Open and Close return −1, Load
// reports the library's 3, and neither configuration nor MPGE_endCoder is ever called.
TEST_F(Mp3EncoderStubTest, FailedInitialisationLeavesTheEncoderUnavailable) {
    m_pStub->nInitResult = 3;
    {
        CMp3Enc enc("libgogo_stub.so");
        EXPECT_FALSE(enc.IsLoaded());
        EXPECT_EQ(enc.Open(DiscardOutput, 112), -1);
        EXPECT_EQ(enc.Close(), -1);
        EXPECT_EQ(enc.Load(), 3);  // the library's own result
    }
    EXPECT_EQ(Calls("MPGE_setConfigure"), 0);
    EXPECT_EQ(Calls("MPGE_endCoder"), 0);
}

// Destroying the encoder must unload the library it loaded. No fixture handle is held here, so
// nothing else keeps the library resident.
TEST(Mp3EncoderLoadTest, TeardownUnloadsTheLibrary) {
    CTempRegistry registry;
    const std::string szPath = BesideTests("libgogo_stub.so");
    {
        CMp3Enc enc("libgogo_stub.so");
        ASSERT_TRUE(enc.IsLoaded());
        EXPECT_TRUE(IsLibraryLoaded(szPath));
    }
    EXPECT_FALSE(IsLibraryLoaded(szPath));
}

class Mp3MissingEntryTest : public ::testing::TestWithParam<int> {};

// For each build lacking one entry point, the encoder reports not loaded, leaves the library
// unloaded, and refuses even an empty EncodeBlock with −1.
TEST_P(Mp3MissingEntryTest, LibraryIsUnloadedAgain) {
    CTempRegistry registry;
    const std::string szName = "libgogo_missing" + std::to_string(GetParam()) + ".so";
    CMp3Enc enc(szName.c_str());
    EXPECT_FALSE(enc.IsLoaded()) << GOGO_ENTRY_NAMES[GetParam() - 1] << " is missing";
    EXPECT_FALSE(IsLibraryLoaded(BesideTests(szName)));
    EXPECT_EQ(enc.EncodeBlock(nullptr, 0), -1);
}

// Range(1, 10) yields 1 to 9. Each instance is named after its missing entry with the first five
// characters, the "MPGE_" prefix, dropped.
INSTANTIATE_TEST_SUITE_P(EachEntryPoint, Mp3MissingEntryTest, ::testing::Range(1, 10),
                         [](const auto& info) {
                             return std::string(GOGO_ENTRY_NAMES[info.param - 1]).substr(5);
                         });

// The registry fallback: the library is not found by name, the registry value names it.
struct SRegistryCase {
    const char* szName;
    bool bWrite;
    ERegType eType;
    size_t nPadding;  // "/." pairs put in front of the path to lengthen it, bytes / 2
    bool bLoads;
};

class Mp3RegistryFallbackTest : public ::testing::TestWithParam<SRegistryCase> {};

// The encoder is given a library name that does not exist, so it can load only through the
// INSTPATH value. Each "/." pair keeps the path pointing at the same file while making it two
// bytes longer.
TEST_P(Mp3RegistryFallbackTest, LoadsOnlyFromAPlainStringThatFits) {
    const SRegistryCase& c = GetParam();
    CTempRegistry registry;
    if (c.bWrite) {
        std::string szPath;
        for (size_t i = 0; i < c.nPadding; ++i) {
            szPath += "/.";
        }
        szPath += BesideTests("libgogo.so");
        registry.Set("Software\\MarineCat\\GOGO_DLL", "INSTPATH", c.eType, szPath);
    }
    CMp3Enc enc("libgogo_absent.so");
    EXPECT_EQ(enc.IsLoaded(), c.bLoads);
    if (c.bLoads) {
        EXPECT_EQ(enc.Open(DiscardOutput, 112), 0);
    }
}

// 140 pairs add 280 bytes to the path, and that case must not load.
INSTANTIATE_TEST_SUITE_P(
    Values, Mp3RegistryFallbackTest,
    ::testing::Values(SRegistryCase{"PlainString", true, ERegType::String, 0, true},
                      SRegistryCase{"ExpandableString", true, ERegType::ExpandString, 0, false},
                      SRegistryCase{"NoValue", false, ERegType::String, 0, false},
                      SRegistryCase{"LongerThanTheBuffer", true, ERegType::String, 140, false}),
    [](const auto& info) { return std::string(info.param.szName); });

}  // namespace
