/* The register layer of the Struck IQ-feedback firmware: the shared
 * IQ-feedback register functions with the Struck register map, the
 * registers only this build has, the clock and ADC set-up over SPI and the
 * raw readout of one pulse. */
#include <array>

#include <epicsThread.h>

#include "Skellan_requiredInterface.h"
#include "Torvane_iqfb_registerLayer.h"
#include "Torvane_sis8300_struck_iqfb_board.h"
#include "Torvane_sis8300_struck_iqfb_buildRegisters.h"
#include "Torvane_sis8300_struck_iqfb_registerMap.h"
#include "Torvane_sis8300_struck_iqfb_signFlip.h"

using namespace tvn_iqfb;
using namespace tvn_struck;

namespace {

/* ---- clock source ---- */

constexpr std::array<epicsUInt32, 6> clockSourceWords = {{0x0, 0xA, 0x5, 0xF00, 0xA00, 0xF}};

/* ---- SPI: five ADCs, then the two AD9510 clock chips ---- */

struct SpiCommand {
    // Register that takes the word: one for the ADCs, another for the two clock chips. A sequence
    // can therefore mix both kinds of target and setSPI can send it in one plain loop.
    unsigned int reg;
    epicsUInt32 word;
};
// One write inside a chip, without the chip number. spiSequence adds the number, so the same table
// serves all five ADCs or both clock chips.
struct AddrData {
    epicsUInt32 addr, data;
};

constexpr unsigned int kAdcCount = 5;
// Each ADC gets these four writes in this order before the next ADC is addressed, which makes 20
// words for the five.
constexpr std::array<AddrData, 4> adcSetup = {{{0x14, 0x40}, {0x16, 0x00}, {0x17, 0x00}, {0xFF, 0x01}}};

/* AD9510 set-up before its dividers: serial port reset and release, PLL,
 * LVPECL outputs 0-3, LVDS/CMOS outputs 4-7, clock select. */
constexpr std::array<AddrData, 12> ad9510Setup = {{{0x00, 0xB0}, {0x00, 0x90}, {0x0A, 0x01},
                                                   {0x3C, 0x0B}, {0x3D, 0x0B}, {0x3E, 0x0B},
                                                   {0x3F, 0x0B}, {0x40, 0x02}, {0x41, 0x02},
                                                   {0x42, 0x02}, {0x43, 0x02}, {0x45, 0x1D}}};
constexpr epicsUInt32 kAd9510First = 0x40, kAd9510Second = 0x41;
// The eight registers from 0x50 to 0x57 form four pairs, one pair each for outputs 4 to 7. The
// AD9510 holds register writes back until its update register is written, so each group of writes
// has to end with kAd9510Update.
constexpr epicsUInt32 kAd9510Dividers = 0x50, kAd9510Function = 0x58, kAd9510Update = 0x5A;
constexpr epicsUInt32 kDivideBy2 = 0x00;   /* divide_cmd: low and high cycles 1 */
constexpr epicsUInt32 kDivBypass = 0x80;   /* bypass bit of a divider's second register */
constexpr epicsUInt32 kSecondChipOut4 = 0xC0; /* bypass and no-sync, whatever clkDiv2 is */
// Complete command words, sent as they stand and not built by chipWord.
constexpr std::array<epicsUInt32, 2> closingWords = {{0x10000000, 0x90000000}};
// 5 ADCs x 4 words, plus 2 clock chips x (12 set-up + 8 divider + 1 update), plus 2 x 2 function
// and update words, plus 2 closing words: 20 + 42 + 4 + 2 = 68. Change this number together with
// any of the tables.
constexpr std::size_t kSpiWords = 68;

// Packs chip, address and data into one word. The fields are not masked, so addr and data must
// each fit in 8 bits or they spill into the field above. Chip 0x40, address 0x5A and data 0x01
// give 0x40005A01.
constexpr epicsUInt32 chipWord(epicsUInt32 chip, epicsUInt32 addr, epicsUInt32 data)
{
    return (chip << 24) | (addr << 8) | data;
}

// Builds the whole command list at compile time; divBypass is the only thing that differs between
// the two lists. The order of the blocks is the order on the wire: ADCs, registers of each clock
// chip, function registers of both chips, closing words.
constexpr std::array<SpiCommand, kSpiWords> spiSequence(epicsUInt32 divBypass)
{
    std::array<SpiCommand, kSpiWords> seq{};
    std::size_t n = 0;
    for (epicsUInt32 adc = 0; adc < kAdcCount; adc++)
        for (const AddrData &c : adcSetup)
            seq[n++] = {tvn_struck::kSPIADCs, chipWord(adc, c.addr, c.data)};
    // Values for registers 0x50 to 0x57 by chip. Even positions hold the cycle counts and odd
    // positions the bypass register. On the second chip the first pair is fixed, so its output 4
    // does not follow divBypass, while the other seven outputs do.
    const std::array<epicsUInt32, 8> dividers[2] = {
        {{kDivideBy2, divBypass, kDivideBy2, divBypass, kDivideBy2, divBypass, kDivideBy2,
          divBypass}},
        {{0x00, kSecondChipOut4, kDivideBy2, divBypass, kDivideBy2, divBypass, kDivideBy2,
          divBypass}}};
    const epicsUInt32 chips[2] = {kAd9510First, kAd9510Second};
    for (int c = 0; c < 2; c++) {
        for (const AddrData &s : ad9510Setup)
            seq[n++] = {tvn_struck::kSPIClockChips, chipWord(chips[c], s.addr, s.data)};
        for (epicsUInt32 d = 0; d < 8; d++)
            seq[n++] = {tvn_struck::kSPIClockChips,
                        chipWord(chips[c], kAd9510Dividers + d, dividers[c][d])};
        // Makes the set-up and divider values of this chip take effect before the other chip is
        // addressed.
        seq[n++] = {tvn_struck::kSPIClockChips, chipWord(chips[c], kAd9510Update, 0x01)};
    }
    // Runs only after both chips have their dividers loaded. The function register is buffered
    // like the others, so each chip needs a second update write here.
    for (epicsUInt32 chip : chips) {
        seq[n++] = {tvn_struck::kSPIClockChips, chipWord(chip, kAd9510Function, 0x22)};
        seq[n++] = {tvn_struck::kSPIClockChips, chipWord(chip, kAd9510Update, 0x01)};
    }
    for (epicsUInt32 w : closingWords)
        seq[n++] = {tvn_struck::kSPIClockChips, w};
    return seq;
}

// Both variants exist as constants, so setSPI only chooses between them and computes nothing at
// run time.
constexpr auto spiWithDiv2 = spiSequence(0x00);
constexpr auto spiBypassed = spiSequence(kDivBypass);
// Index 4 is the first word of the second ADC, since each ADC takes four: chip 1, address 0x14,
// data 0x40.
static_assert(spiBypassed[4].word == 0x01001440, "second ADC select in bits 31-24");
// Also guards kSpiWords. With too few commands the last element would stay zero and fail this
// test; with too many, the index would leave the array and the constant could not be evaluated.
static_assert(spiBypassed[kSpiWords - 1].word == 0x90000000, "sequence ends with its closing word");

// With 68 words the pauses alone add up to at least 680 us per set-up, spent in the calling
// thread.
constexpr double kSpiPause_s = 10e-6;

/* ---- raw readout ---- */

constexpr unsigned int kDAQBufferOffset = 0x8000000;
// Has to agree with TVN_SIS8300_STRUCK_IQFB_DAQ_WORDS, the length of the record's board_bufDAQ,
// because the readout writes this many words whatever the caller passes.
constexpr unsigned int kDAQBufferWords = 3072;
// Distance between channels in the offsets used for reading, while kADCStartStride is the distance
// in the start address registers. They differ by a factor of 8: channel 3 is read at 0x1800000 and
// set up at 0x300000. Change them together. The ten channels end at 0x5000000, below the DAQ
// buffer.
constexpr unsigned int kADCMemoryStride = 0x800000;
constexpr epicsUInt32 kADCStartStride = 0x100000;
// Equals the length of the record's ADC arrays and is itself a multiple of 16, so capping a count
// keeps it valid for setUpNextAcquisition.
constexpr unsigned int kADCMaxSamples = 65536;

/* Samples per channel of one read: a multiple of 16, at least 16, and at
 * most what the record's arrays hold. */
constexpr unsigned int effectiveSampleCount(unsigned int pno)
{
    // Clearing the low four bits rounds down: 1000 becomes 992, and 15 becomes 0, which the next
    // line raises to 16. A request of 70000 passes both steps and is cut to 65536 at the end.
    const unsigned int rounded = pno & ~15u;
    const unsigned int atLeast = rounded == 0 ? 16u : rounded;
    return atLeast > kADCMaxSamples ? kADCMaxSamples : atLeast;
}

/* Acquisition set-up for the next pulse, after the ten ADC reads. */
void setUpNextAcquisition(void *board, unsigned int samples)
{
    writeRegister(registerMap, board, kTriggerSetup, 0);
    writeRegister(registerMap, board, kPreTriggerDelay, 0);
    // The length is given in units of 16 samples, so 992 samples are written as 62. The division
    // is exact because effectiveSampleCount returns multiples of 16.
    writeRegister(registerMap, board, kSampleLength, samples / 16);
    writeRegister(registerMap, board, kSampleControl, 0x1000);
    // The acquisition control register is written twice: 4 before the start addresses and 2 as the
    // very last step, once length and addresses are in place. Keep that order.
    writeRegister(registerMap, board, kAcqControl, 4);
    for (unsigned int ch = 0; ch < 10; ch++)
        writeRegister(registerMap, board, kSampleStartAddress + ch, ch * kADCStartStride);
    writeRegister(registerMap, board, kAcqControl, 2);
}

} // namespace

namespace tvn_struck {

void getPlatformInfo(void *board, unsigned int *id, unsigned int *sno)
{
    *id = readRegister(registerMap, board, kPlatformId);
    *sno = readRegister(registerMap, board, kSerialNumber);
}

// Replaces the whole word without reading it first, so a caller that wants to change one bit must
// pass the present state of the others too. setHarlink works the same way.
void setAMCLVDS(void *board, unsigned int data)
{
    writeRegister(registerMap, board, kAMCLVDS, data);
}

// Reads the register that setAMCLVDS writes. No copy of the last written value is kept in this
// layer.
void getAMCLVDS(void *board, unsigned int *data)
{
    *data = readRegister(registerMap, board, kAMCLVDS);
}

void setHarlink(void *board, unsigned int data)
{
    writeRegister(registerMap, board, kHarlink, data);
}

void getHarlink(void *board, unsigned int *data)
{
    *data = readRegister(registerMap, board, kHarlink);
}

void setADCClockSource(void *board, unsigned int src)
{
    // The bound check makes any index past the table write 0, the same word as source 0. Source 3
    // writes 0xF00 and source 6 writes 0; a negative setting converted to unsigned is a huge index
    // and also ends at 0.
    writeRegister(registerMap, board, kADCClockSource,
                  src < clockSourceWords.size() ? clockSourceWords[src] : 0);
}

// Only the value 1 selects the divide-by-2 list; 0, 2 and anything else select the bypassed one.
// The call blocks for the full sequence.
void setSPI(void *board, unsigned int clkDiv2)
{
    for (const SpiCommand &c : clkDiv2 == 1 ? spiWithDiv2 : spiBypassed) {
        writeRegister(registerMap, board, c.reg, c.word);
        // The pause follows the last word as well, so an SPI access made right after this call is
        // also kept apart from it.
        epicsThreadSleep(kSpiPause_s);
    }
}

void getAllDAQData(void *board, unsigned int *buf)
{
    // The length is fixed, so buf must have room for 3072 words.
    SKL_func_readBuffer(board, kDAQBufferOffset, kDAQBufferWords, buf, registerMap.device);
}

// Returns the samples read per channel, or 0 if nothing was read. The same count is programmed for
// the next acquisition, so after a change of pno this call already reads the new length from
// memories that were set up with the earlier one.
unsigned int getAllADCData(void *board, unsigned int pno, short *const channels[10])
{
    // Computed once and used for the reads, the conversion, the next set-up and the result, so
    // these cannot disagree.
    const unsigned int samples = effectiveSampleCount(pno);
    if (!board)
        return 0;
    // All ten arrays are tested before the first read. One null pointer therefore leaves the other
    // arrays and the acquisition set-up untouched, instead of stopping halfway through the
    // channels.
    for (unsigned int ch = 0; ch < 10; ch++)
        if (!channels[ch])
            return 0;
    /* Two samples per memory word, in memory order. */
    for (unsigned int ch = 0; ch < 10; ch++)
        SKL_func_readBuffer(board, ch * kADCMemoryStride, samples / 2,
                            reinterpret_cast<unsigned int *>(channels[ch]), registerMap.device);
    // Converts in place, over exactly the samples just read: a count of 992 means 496 memory words
    // per channel. Until this loop has passed a channel, its array holds the raw values.
    for (unsigned int ch = 0; ch < 10; ch++)
        toSigned(channels[ch], samples);
    // Must stay after the reads, because it programs the start addresses and control for the next
    // pulse, whose samples go to the channel memories just read out.
    setUpNextAcquisition(board, samples);
    return samples;
}

} // namespace tvn_struck

/* The exported register functions, one plain forwarder each over the shared
 * register layer with this build's map; they take no lock (see
 * Torvane_iqfb_registerLayer.h). The other build exports the same list, as
 * test/exports checks. */

extern "C" {

// The only forwarder without the register map: it finds the handle by name, and the other
// functions take that handle as their first argument.
void *TVN_sis8300_struck_iqfb_func_getBoardHandle(const char *name) { return getBoardHandle(name); }
void TVN_sis8300_struck_iqfb_func_getBoardInfo(void *b, char *deviceName, int *deviceOpened) { getBoardInfo(registerMap, b, deviceName, deviceOpened); }
void TVN_sis8300_struck_iqfb_func_getAppFwInfo(void *b, unsigned int *firmwareName, unsigned int *majorVer, unsigned int *minorVer, unsigned int *buildNum) { getAppFwInfo(registerMap, b, firmwareName, majorVer, minorVer, buildNum); }
void TVN_sis8300_struck_iqfb_func_setBits(void *b, unsigned int data) { setBits(registerMap, b, data); }
void TVN_sis8300_struck_iqfb_func_setIQSPTable(void *b, unsigned int pno, double *ISPTable, double *QSPTable) { setIQSPTable(registerMap, b, pno, ISPTable, QSPTable); }
void TVN_sis8300_struck_iqfb_func_setDrvRotationTable(void *b, unsigned int pno, double *scaleTable, double *rotAngleTable_deg) { setDrvRotationTable(registerMap, b, pno, scaleTable, rotAngleTable_deg); }
void TVN_sis8300_struck_iqfb_func_getWatchDogCnt(void *b, unsigned int *cnt) { getWatchDogCnt(registerMap, b, cnt); }
void TVN_sis8300_struck_iqfb_func_getFwStatus(void *b, unsigned int *platformStatus, unsigned int *RFCtrlStatus) { getFwStatus(registerMap, b, platformStatus, RFCtrlStatus); }
void TVN_sis8300_struck_iqfb_func_setUsageStatus(void *b, unsigned int useStatus) { setUsageStatus(registerMap, b, useStatus); }
void TVN_sis8300_struck_iqfb_func_getUsageStatus(void *b, unsigned int *useStatus) { getUsageStatus(registerMap, b, useStatus); }
void TVN_sis8300_struck_iqfb_func_getRaceConditionFlags(void *b, unsigned int *accFlags, unsigned int *stdbyFlags, unsigned int *spareFlags) { getRaceConditionFlags(registerMap, b, accFlags, stdbyFlags, spareFlags); }
void TVN_sis8300_struck_iqfb_func_selectTrigMode(void *b, unsigned int trigMode) { selectTrigMode(registerMap, b, trigMode); }
// The frequency is passed on every call because nothing is remembered here. After a change of
// sampling frequency, each setting given in ns or ms has to be written again to keep its length in
// time.
void TVN_sis8300_struck_iqfb_func_setExtTrigDelayAcc(void *b, double value_ns, double freq_MHz) { setExtTrigDelayAcc(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_struck_iqfb_func_setExtTrigDelayStdby(void *b, double value_ns, double freq_MHz) { setExtTrigDelayStdby(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_struck_iqfb_func_setExtTrigDelaySpare(void *b, double value_ns, double freq_MHz) { setExtTrigDelaySpare(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_struck_iqfb_func_setTrigRateDiv(void *b, unsigned int trigRateDiv) { setTrigRateDiv(registerMap, b, trigRateDiv); }
void TVN_sis8300_struck_iqfb_func_setIntTrigPeriod(void *b, double value_ms, double freq_MHz) { setIntTrigPeriod(registerMap, b, value_ms, freq_MHz); }
void TVN_sis8300_struck_iqfb_func_setRFPulseLength(void *b, double value_ns, double freq_MHz) { setRFPulseLength(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_struck_iqfb_func_getMeaTrigPeriod(void *b, double *value_ms, double freq_MHz) { getMeaTrigPeriod(registerMap, b, value_ms, freq_MHz); }
void TVN_sis8300_struck_iqfb_func_getPulseCounter(void *b, unsigned int *pulseCnt) { getPulseCounter(registerMap, b, pulseCnt); }
void TVN_sis8300_struck_iqfb_func_setDAQTrigDelay(void *b, double value_ns, double freq_MHz) { setDAQTrigDelay(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_struck_iqfb_func_getNonIQCoefCur(void *b, unsigned int *cur) { getNonIQCoefCur(registerMap, b, cur); }
// Both channels go out in one call, so changing one selection means passing the current value of
// the other. The correction limits and the imbalance matrix are likewise set as a group.
void TVN_sis8300_struck_iqfb_func_selectRefFbkChannel(void *b, unsigned int refCh, unsigned int fbkCh) { selectRefFbkChannel(registerMap, b, refCh, fbkCh); }
void TVN_sis8300_struck_iqfb_func_setRefPhaSP(void *b, double phaSP_deg) { setRefPhaSP(registerMap, b, phaSP_deg); }
void TVN_sis8300_struck_iqfb_func_setFbkVectorRotation(void *b, double scale, double rotAngle_deg) { setFbkVectorRotation(registerMap, b, scale, rotAngle_deg); }
// The factor travels with the value, as the frequency does for times: a new factor reaches the
// hardware only when the feedforward is written again.
void TVN_sis8300_struck_iqfb_func_setFeedforward_I(void *b, double value_MV, double factor) { setFeedforward_I(registerMap, b, value_MV, factor); }
void TVN_sis8300_struck_iqfb_func_setFeedforward_Q(void *b, double value_MV, double factor) { setFeedforward_Q(registerMap, b, value_MV, factor); }
void TVN_sis8300_struck_iqfb_func_setGain_I(void *b, double value) { setGain_I(registerMap, b, value); }
void TVN_sis8300_struck_iqfb_func_setGain_Q(void *b, double value) { setGain_Q(registerMap, b, value); }
void TVN_sis8300_struck_iqfb_func_setIntgStart(void *b, double value_ns, double freq_MHz) { setIntgStart(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_struck_iqfb_func_setIntgEnd(void *b, double value_ns, double freq_MHz) { setIntgEnd(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_struck_iqfb_func_setApplStart(void *b, double value_ns, double freq_MHz) { setApplStart(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_struck_iqfb_func_setApplEnd(void *b, double value_ns, double freq_MHz) { setApplEnd(registerMap, b, value_ns, freq_MHz); }
void TVN_sis8300_struck_iqfb_func_setActVectorRotation(void *b, double scale, double rotAngle_deg) { setActVectorRotation(registerMap, b, scale, rotAngle_deg); }
// The record keeps this offset as a signed integer. Converted to unsigned, a negative value
// arrives as its two's-complement word, so -1 is 0xFFFFFFFF.
void TVN_sis8300_struck_iqfb_func_setDACOffset_I(void *b, unsigned int offset) { setDACOffset_I(registerMap, b, offset); }
void TVN_sis8300_struck_iqfb_func_setDACOffset_Q(void *b, unsigned int offset) { setDACOffset_Q(registerMap, b, offset); }
void TVN_sis8300_struck_iqfb_func_setAmpLimitHi(void *b, unsigned int limit) { setAmpLimitHi(registerMap, b, limit); }
void TVN_sis8300_struck_iqfb_func_setAmpLimitLo(void *b, unsigned int limit) { setAmpLimitLo(registerMap, b, limit); }
void TVN_sis8300_struck_iqfb_func_setNonIQCoefOffset(void *b, unsigned int offset) { setNonIQCoefOffset(registerMap, b, offset); }
void TVN_sis8300_struck_iqfb_func_setFeedbackCorrLimits(void *b, unsigned int limit_i, unsigned int limit_q) { setFeedbackCorrLimits(registerMap, b, limit_i, limit_q); }
void TVN_sis8300_struck_iqfb_func_setImbalanceCorrMatrix(void *b, double a11, double a12, double a21, double a22) { setImbalanceCorrMatrix(registerMap, b, a11, a12, a21, a22); }

// From here on the calls go to the tvn_struck functions above, which name registerMap themselves
// and so need no map argument.
void TVN_sis8300_struck_iqfb_func_getPlatformInfo(void *b, unsigned int *id, unsigned int *sno) { getPlatformInfo(b, id, sno); }
void TVN_sis8300_struck_iqfb_func_setAMCLVDS(void *b, unsigned int data) { setAMCLVDS(b, data); }
void TVN_sis8300_struck_iqfb_func_getAMCLVDS(void *b, unsigned int *data) { getAMCLVDS(b, data); }
void TVN_sis8300_struck_iqfb_func_setHarlink(void *b, unsigned int data) { setHarlink(b, data); }
void TVN_sis8300_struck_iqfb_func_getHarlink(void *b, unsigned int *data) { getHarlink(b, data); }
void TVN_sis8300_struck_iqfb_func_setADCClockSource(void *b, unsigned int src) { setADCClockSource(b, src); }
void TVN_sis8300_struck_iqfb_func_setSPI(void *b, unsigned int clkDiv2) { setSPI(b, clkDiv2); }
void TVN_sis8300_struck_iqfb_func_getAllDAQData(void *b, unsigned int *buf) { getAllDAQData(b, buf); }

void TVN_sis8300_struck_iqfb_func_getAllADCData(void *b, unsigned int pno, short *ADC0Data,
                                                short *ADC1Data, short *ADC2Data,
                                                short *ADC3Data, short *ADC4Data,
                                                short *ADC5Data, short *ADC6Data,
                                                short *ADC7Data, short *ADC8Data,
                                                short *ADC9Data)
{
    // The position in this array is the channel number, which selects the memory read into it, so
    // the order of the arguments must be kept.
    short *const channels[10] = {ADC0Data, ADC1Data, ADC2Data, ADC3Data, ADC4Data,
                                 ADC5Data, ADC6Data, ADC7Data, ADC8Data, ADC9Data};
    // The sample count is dropped here. A C caller cannot tell a refused call from a readout, nor
    // see that pno was rounded or capped.
    getAllADCData(b, pno, channels);
}

} // extern "C"
