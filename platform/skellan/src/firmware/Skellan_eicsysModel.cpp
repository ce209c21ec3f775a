/* Skellan: the register layout of the "SIS8300:EICSYS:IQFB" firmware: the
 * Struck firmware's meaning at byte addresses 0x00 to 0x13C on device 1,
 * acquisition by DMA, interrupt on device 2, no board memory. */
#include <iterator>

#include "Skellan_iqfbModel.h"

namespace skellan {
namespace {

constexpr RegisterValue kDefaults[] = {
    {0x000, 0x45495146}, /* firmware name "EIQF" */
    {0x004, 0x02010005}, /* version 2.1, build 5 */
    {0x018, 0x00000001}, /* platform status */
    {0x134, 0x00000003}, /* RF control status */
    {0x040, 0x00000011}, /* race-condition flags, Acc */
    {0x044, 0x00000022}, /* Stdby */
    {0x048, 0x00000033}, /* Spare */
};

constexpr epicsUInt32 kReadOnly[] = {0x000, 0x004, 0x014, 0x018, 0x040, 0x044,
                                     0x048, 0x068, 0x06C, 0x084, 0x088, 0x134};

constexpr IqfbLayout kLayout = {
    "SIS8300:EICSYS:IQFB",
    {{false, 0, 0, 1}, {true, 0x00, 0x13C, 4}, {false, 0, 0, 1}},
    1,  /* registers */
    2,  /* interrupt */
    -1, /* no board memory */
    nullptr,
    0,
    Acquisition::Dma,
    0x08,  /* control */
    0x0C,  /* table address */
    0x10,  /* table data */
    0x14,  /* watchdog */
    0x60,  /* internal trigger period */
    0x68,  /* measured trigger period */
    0x6C,  /* pulse counter */
    0x84,  /* latency */
    0x88,  /* coefficient index */
    0x128, /* coefficient offset */
    0,     /* no memory acquisition */
    0,
    0,
    0,
    kDefaults,
    std::size(kDefaults),
    kReadOnly,
    std::size(kReadOnly),
    /* the station's loop registers, in LoopRegister order */
    {0x08, 0x64, 0x80, 0xE4, 0xE8, 0xC0, 0xC4, 0xC8, 0xCC, 0xD0, 0xD4, 0xD8, 0xEC, 0xF0, 0xF4, 0xF8, 0xFC,
     0x12C, 0x130, 0x138, 0x13C},
};

} // namespace

const IqfbLayout &eicsysLayout()
{
    return kLayout;
}

} // namespace skellan
