/* Skellan: the register layout of the "SIS8300:STRUCK:IQFB" firmware. It
 * answers on device 0 at register numbers 0x0 to 0x49F, keeps its raw ADC
 * memories and DAQ buffer in board memory and interrupts on device 0. */
#include <iterator>

#include "Skellan_iqfbModel.h"

namespace skellan {
namespace {

constexpr epicsUInt32 kADCStride = 0x800000;
constexpr epicsUInt32 kDAQOffset = 0x8000000;
constexpr epicsUInt32 kDAQWords = 3072;

constexpr MemoryRegion kMemory[] = {
    {0 * kADCStride, kADCStride}, {1 * kADCStride, kADCStride}, {2 * kADCStride, kADCStride},
    {3 * kADCStride, kADCStride}, {4 * kADCStride, kADCStride}, {5 * kADCStride, kADCStride},
    {6 * kADCStride, kADCStride}, {7 * kADCStride, kADCStride}, {8 * kADCStride, kADCStride},
    {9 * kADCStride, kADCStride}, {kDAQOffset, kDAQWords * 4},
};

constexpr RegisterValue kDefaults[] = {
    {0x000, 0x83000107}, /* platform firmware id */
    {0x001, 0x000004D2}, /* serial number 1234 */
    {0x400, 0x49514642}, /* firmware name "IQFB" */
    {0x401, 0x01020003}, /* version 1.2, build 3 */
    {0x406, 0x00000001}, /* platform status: clock locked */
    {0x49D, 0x00000003}, /* RF control status */
    {0x420, 0x00000011}, /* race-condition flags, Acc */
    {0x421, 0x00000022}, /* Stdby */
    {0x422, 0x00000033}, /* Spare */
};

constexpr epicsUInt32 kReadOnly[] = {0x000, 0x001, 0x400, 0x401, 0x405, 0x406, 0x420,
                                     0x421, 0x422, 0x42A, 0x42B, 0x441, 0x442, 0x49D};

constexpr IqfbLayout kLayout = {
    "SIS8300:STRUCK:IQFB",
    {{true, 0x0, 0x49F, 1}, {false, 0, 0, 1}, {false, 0, 0, 1}},
    0, /* registers */
    0, /* interrupt */
    0, /* memory */
    kMemory,
    std::size(kMemory),
    Acquisition::Memory,
    0x402, /* control */
    0x403, /* table address */
    0x404, /* table data */
    0x405, /* watchdog */
    0x428, /* internal trigger period */
    0x42A, /* measured trigger period */
    0x42B, /* pulse counter */
    0x441, /* latency */
    0x442, /* coefficient index */
    0x49A, /* coefficient offset */
    0x12A, /* ADC sample count in blocks of 16 */
    kADCStride,
    kDAQOffset,
    kDAQWords,
    kDefaults,
    std::size(kDefaults),
    kReadOnly,
    std::size(kReadOnly),
    /* the station's loop registers, in LoopRegister order */
    {0x402, 0x429, 0x440, 0x489, 0x48A, 0x480, 0x481, 0x482, 0x483, 0x484, 0x485, 0x486, 0x48B, 0x48C,
     0x48D, 0x48E, 0x48F, 0x49B, 0x49C, 0x49E, 0x49F},
};

} // namespace

const IqfbLayout &struckLayout()
{
    return kLayout;
}

} // namespace skellan
