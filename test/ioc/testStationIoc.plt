#!/usr/bin/env perl
# The RF station of the demo's simulated boards seen from outside: the
# demo's closed loop holds its set point over Channel Access (in counts,
# MV and kW), SKL_setPlant in the IOC shell changes the plant (a runaway
# trips the operator tools' interlock), and tools/plot-pulse draws a pulse
# of each build, and the operator tools' flat-top errors of five pulses,
# into non-empty PNGs. Loopback only, ports free for this run.
use strict;
use warnings;
use lib '@TOP@/test/ioc';
use QuenvarIoc;
use Test::More;

my $top  = '@TOP@';
my $arch = '@ARCH@';
my $exe  = "$top/bin/$arch/quenvarDemo";
my $out  = "$top/test/ioc/O.$arch";

plan skip_all => "demo IOC not built ($exe)" unless -x $exe;
$ENV{EPICS_CA_MAX_ARRAY_BYTES} = 1100000;

my $ioc = QuenvarIoc->start(exe => $exe, dir => "$top/iocs/iocBoot/iocQuenvarDemo",
                            log => "$out/stationIoc.log", top => $top, base => '@EPICS_BASE@',
                            arch => $arch);

# Mean amplitude of the feedback over DAQ points [from, to).
sub flatTop {
    my ($p, $from, $to) = @_;
    my ($ni, @i) = split ' ', ($ioc->caget('-#', $to, "${p}WF_FBK_CH_I") // '0');
    my ($nq, @q) = split ' ', ($ioc->caget('-#', $to, "${p}WF_FBK_CH_Q") // '0');
    return undef unless @i >= $to && @q >= $to;
    my $sum = 0;
    $sum += sqrt($i[$_]**2 + $q[$_]**2) for $from .. $to - 1;
    return $sum / ($to - $from);
}

# Struck: 512 DAQ points of 8 ns, the pulse over the first 300; the flat
# top between 50% and 90% of the pulse.
my $p = 'QNV:DEMO:STRUCK:';
ok(eventually(30, sub { defined $ioc->caget("${p}B_PUL_CNT") }), 'the demo serves its records');
my $held = eventually(15, sub { my $a = flatTop($p, 150, 270); defined $a && abs($a - 8000) < 400 ? $a : undef });
ok($held, sprintf('the Struck loop holds its set point of 8000: flat top %s', $held // 'none'));

# The same flat top in engineering units: 7740 counts at the plant's 4000
# counts per MV, and the forward wave's power at the plant's calibration
# (1.935 MV on R/Q 500 ohm, Q_ext 11994: 624 kW).
my $mv = eventually(15, sub { my $v = $ioc->caget("${p}WF_FBK_CH_AMP_MAX_MV"); defined $v && abs($v - 1.935) < 0.05 ? $v : undef });
ok($mv, sprintf('the feedback peaks at %s MV', $mv // 'none'));
my $kW = eventually(15, sub {
    my ($n, @kW) = split ' ', ($ioc->caget('-#', 270, "${p}WF_FWD_KW") // '0');
    @kW >= 270 && abs($kW[200] - 624) < 40 ? $kW[200] : undef;
});
ok($kW, sprintf('the forward wave carries %s kW in the flat top', $kW // 'none'));

# The runaway the operator tools' interlock trips on: with loop phase 180
# the RF goes off on the first pulse and stays off until ILK_RESET.
$ioc->shell('SKL_setPlant BOARD_STRUCK loopPhase 180');
my $tripped = eventually(15, sub { ($ioc->caget("${p}ILK_STATE") // '') eq 'Tripped' });
ok($tripped && $ioc->caget("${p}B_ENA_OUT") eq 'Off',
   sprintf('the interlock trips the RF off: %s', $ioc->caget('-S', "${p}ILK_REASON") // 'no reason'));
ok($ioc->caput("${p}ILK_ENA", 0) && $ioc->caput("${p}ILK_RESET", 1) && $ioc->caput("${p}B_ENA_OUT", 1),
   'with its checks off (ILK_ENA 0) and reset, the RF goes on again');
my $pushed = eventually(15, sub { my $a = flatTop($p, 150, 270); defined $a && $a > 20000 ? $a : undef });
ok($pushed, sprintf('with loop phase 180 the feedback pushes the field into saturation: %s', $pushed // 'none'));
ok($ioc->caput("${p}B_ACT_ROT_ANGLE", 180), 'the actuator rotation turns by 180 degrees');
$held = eventually(15, sub { my $a = flatTop($p, 150, 270); defined $a && abs($a - 8000) < 400 ? $a : undef });
ok($held, sprintf('and the loop holds the set point again: %s', $held // 'none'));
ok($ioc->caput("${p}ILK_ENA", 1), 'the interlock checks on again');

# The plot tool needs python3-pyepics and python3-matplotlib; it installs
# them when it runs as root.
my $missing = system('/usr/bin/python3 -c "import epics, matplotlib" 2>/dev/null') != 0;
SKIP: {
    skip 'python3-pyepics or python3-matplotlib missing and not root', 4 if $missing && $> != 0;
    # the eicsys module's DAQ share away from the one the tool switches to first
    ok($ioc->caput('QNV:DEMO:EICSYS:B_DAQ_SEL', 1), 'B_DAQ_SEL of the eicsys module at 1');
    for my $build ('STRUCK', 'EICSYS') {
        my $png = "$out/pulse-$build.png";
        unlink $png;
        system("$top/tools/plot-pulse", '--prefix', "QNV:DEMO:${build}:", '--output', $png,
               '--timeout', '10');
        ok(-s $png, "tools/plot-pulse wrote a non-empty PNG of the $build module (" . (-s $png // 0) . ' bytes)');
    }
    is($ioc->caget('-n', 'QNV:DEMO:EICSYS:B_DAQ_SEL'), '1', 'plot-pulse set B_DAQ_SEL back');
    my $png = "$out/learning-STRUCK.png";
    unlink $png;
    system("$top/tools/plot-pulse", '--prefix', 'QNV:DEMO:STRUCK:', '--learning', '5', '--output', $png,
           '--timeout', '10');
    ok(-s $png, "tools/plot-pulse --learning wrote a non-empty PNG of five pulses (" . (-s $png // 0) . ' bytes)');
}

ok($ioc->stop, 'the demo IOC exits on "exit"');
done_testing();
