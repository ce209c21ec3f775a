/* The register layer of the Struck IQ-feedback firmware: the shared
 * IQ-feedback register functions with the Struck register map, the
 * registers only this build has, the clock and ADC set-up over SPI and the
 * raw readout of one pulse. */
#include <array>

#include <epicsThread.h>

#include "Skellan_requiredInterface.h"
#include "Torvane_iqfb_exportedFunctions.h"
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
    unsigned int reg;
    epicsUInt32 word;
};
struct AddrData {
    epicsUInt32 addr, data;
};

constexpr unsigned int kAdcCount = 5;
constexpr std::array<AddrData, 4> adcSetup = {{{0x14, 0x40}, {0x16, 0x00}, {0x17, 0x00}, {0xFF, 0x01}}};

/* AD9510 set-up before its dividers: serial port reset and release, PLL,
 * LVPECL outputs 0-3, LVDS/CMOS outputs 4-7, clock select. */
constexpr std::array<AddrData, 12> ad9510Setup = {{{0x00, 0xB0}, {0x00, 0x90}, {0x0A, 0x01},
                                                   {0x3C, 0x0B}, {0x3D, 0x0B}, {0x3E, 0x0B},
                                                   {0x3F, 0x0B}, {0x40, 0x02}, {0x41, 0x02},
                                                   {0x42, 0x02}, {0x43, 0x02}, {0x45, 0x1D}}};
constexpr epicsUInt32 kAd9510First = 0x40, kAd9510Second = 0x41;
constexpr epicsUInt32 kAd9510Dividers = 0x50, kAd9510Function = 0x58, kAd9510Update = 0x5A;
constexpr epicsUInt32 kDivideBy2 = 0x00;   /* divide_cmd: low and high cycles 1 */
constexpr epicsUInt32 kDivBypass = 0x80;   /* bypass bit of a divider's second register */
constexpr epicsUInt32 kSecondChipOut4 = 0xC0; /* bypass and no-sync, whatever clkDiv2 is */
constexpr std::array<epicsUInt32, 2> closingWords = {{0x10000000, 0x90000000}};
constexpr std::size_t kSpiWords = 68;

constexpr epicsUInt32 chipWord(epicsUInt32 chip, epicsUInt32 addr, epicsUInt32 data)
{
    return (chip << 24) | (addr << 8) | data;
}

constexpr std::array<SpiCommand, kSpiWords> spiSequence(epicsUInt32 divBypass)
{
    std::array<SpiCommand, kSpiWords> seq{};
    std::size_t n = 0;
    for (epicsUInt32 adc = 0; adc < kAdcCount; adc++)
        for (const AddrData &c : adcSetup)
            seq[n++] = {tvn_struck::kSPIADCs, chipWord(adc, c.addr, c.data)};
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
        seq[n++] = {tvn_struck::kSPIClockChips, chipWord(chips[c], kAd9510Update, 0x01)};
    }
    for (epicsUInt32 chip : chips) {
        seq[n++] = {tvn_struck::kSPIClockChips, chipWord(chip, kAd9510Function, 0x22)};
        seq[n++] = {tvn_struck::kSPIClockChips, chipWord(chip, kAd9510Update, 0x01)};
    }
    for (epicsUInt32 w : closingWords)
        seq[n++] = {tvn_struck::kSPIClockChips, w};
    return seq;
}

constexpr auto spiWithDiv2 = spiSequence(0x00);
constexpr auto spiBypassed = spiSequence(kDivBypass);
static_assert(spiBypassed[4].word == 0x01001440, "second ADC select in bits 31-24");
static_assert(spiBypassed[kSpiWords - 1].word == 0x90000000, "sequence ends with its closing word");

constexpr double kSpiPause_s = 10e-6;

/* ---- raw readout ---- */

constexpr unsigned int kDAQBufferOffset = 0x8000000;
constexpr unsigned int kDAQBufferWords = 3072;
constexpr unsigned int kADCMemoryStride = 0x800000;
constexpr epicsUInt32 kADCStartStride = 0x100000;
constexpr unsigned int kADCMaxSamples = 65536;

/* Samples per channel of one read: a multiple of 16, at least 16, and at
 * most what the record's arrays hold. */
constexpr unsigned int effectiveSampleCount(unsigned int pno)
{
    const unsigned int rounded = pno & ~15u;
    const unsigned int atLeast = rounded == 0 ? 16u : rounded;
    return atLeast > kADCMaxSamples ? kADCMaxSamples : atLeast;
}

/* Acquisition set-up for the next pulse, after the ten ADC reads. */
void setUpNextAcquisition(void *board, unsigned int samples)
{
    writeRegister(registerMap, board, kTriggerSetup, 0);
    writeRegister(registerMap, board, kPreTriggerDelay, 0);
    writeRegister(registerMap, board, kSampleLength, samples / 16);
    writeRegister(registerMap, board, kSampleControl, 0x1000);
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

void setAMCLVDS(void *board, unsigned int data)
{
    writeRegister(registerMap, board, kAMCLVDS, data);
}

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
    writeRegister(registerMap, board, kADCClockSource,
                  src < clockSourceWords.size() ? clockSourceWords[src] : 0);
}

void setSPI(void *board, unsigned int clkDiv2)
{
    for (const SpiCommand &c : clkDiv2 == 1 ? spiWithDiv2 : spiBypassed) {
        writeRegister(registerMap, board, c.reg, c.word);
        epicsThreadSleep(kSpiPause_s);
    }
}

void getAllDAQData(void *board, unsigned int *buf)
{
    SKL_func_readBuffer(board, kDAQBufferOffset, kDAQBufferWords, buf, registerMap.device);
}

unsigned int getAllADCData(void *board, unsigned int pno, short *const channels[10])
{
    const unsigned int samples = effectiveSampleCount(pno);
    if (!board)
        return 0;
    for (unsigned int ch = 0; ch < 10; ch++)
        if (!channels[ch])
            return 0;
    /* Two samples per memory word, in memory order. */
    for (unsigned int ch = 0; ch < 10; ch++)
        SKL_func_readBuffer(board, ch * kADCMemoryStride, samples / 2,
                            reinterpret_cast<unsigned int *>(channels[ch]), registerMap.device);
    for (unsigned int ch = 0; ch < 10; ch++)
        toSigned(channels[ch], samples);
    setUpNextAcquisition(board, samples);
    return samples;
}

} // namespace tvn_struck

/* The exported functions: the outer surface over the register layer. */

TVN_IQFB_EXPORT_BOARD_HANDLE(TVN_sis8300_struck_iqfb_func_getBoardHandle)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_getBoardInfo, getBoardInfo)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_getAppFwInfo, getAppFwInfo)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setBits, setBits)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setIQSPTable, setIQSPTable)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setDrvRotationTable, setDrvRotationTable)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_getWatchDogCnt, getWatchDogCnt)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_getFwStatus, getFwStatus)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setUsageStatus, setUsageStatus)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_getUsageStatus, getUsageStatus)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_getRaceConditionFlags, getRaceConditionFlags)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_selectTrigMode, selectTrigMode)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setExtTrigDelayAcc, setExtTrigDelayAcc)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setExtTrigDelayStdby, setExtTrigDelayStdby)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setExtTrigDelaySpare, setExtTrigDelaySpare)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setTrigRateDiv, setTrigRateDiv)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setIntTrigPeriod, setIntTrigPeriod)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setRFPulseLength, setRFPulseLength)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_getMeaTrigPeriod, getMeaTrigPeriod)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_getPulseCounter, getPulseCounter)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setDAQTrigDelay, setDAQTrigDelay)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_getNonIQCoefCur, getNonIQCoefCur)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_selectRefFbkChannel, selectRefFbkChannel)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setRefPhaSP, setRefPhaSP)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setFbkVectorRotation, setFbkVectorRotation)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setFeedforward_I, setFeedforward_I)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setFeedforward_Q, setFeedforward_Q)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setGain_I, setGain_I)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setGain_Q, setGain_Q)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setIntgStart, setIntgStart)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setIntgEnd, setIntgEnd)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setApplStart, setApplStart)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setApplEnd, setApplEnd)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setActVectorRotation, setActVectorRotation)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setDACOffset_I, setDACOffset_I)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setDACOffset_Q, setDACOffset_Q)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setAmpLimitHi, setAmpLimitHi)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setAmpLimitLo, setAmpLimitLo)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setNonIQCoefOffset, setNonIQCoefOffset)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setFeedbackCorrLimits, setFeedbackCorrLimits)
TVN_IQFB_EXPORT(TVN_sis8300_struck_iqfb_func_setImbalanceCorrMatrix, setImbalanceCorrMatrix)
TVN_IQFB_REQUIRE_EVERY_EXPORT()

extern "C" {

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
    short *const channels[10] = {ADC0Data, ADC1Data, ADC2Data, ADC3Data, ADC4Data,
                                 ADC5Data, ADC6Data, ADC7Data, ADC8Data, ADC9Data};
    getAllADCData(b, pno, channels);
}

} // extern "C"
