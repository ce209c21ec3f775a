#!/usr/bin/env perl
# The demo IOC over a failing board, as an operator sees it over Channel
# Access: each fault kind injected from the IOC shell (SKL_injectFault) with
# the alarm of every record it touches, PL_STATE, the log line, and the
# recovery with the settings written again; bad inputs refused with the
# board's word kept; a deleted module's records in alarm at once and back
# when it is created again. Loopback only, ports free for this run.
use strict;
use warnings;
use lib '@TOP@/test/ioc';
use QuenvarIoc;
use Test::More;

my $top  = '@TOP@';
my $arch = '@ARCH@';
my $exe  = "$top/bin/$arch/quenvarDemo";
my $log  = "$top/test/ioc/O.$arch/faultsIoc.log";

plan skip_all => "demo IOC not built ($exe)" unless -x $exe;

my $ioc = QuenvarIoc->start(exe => $exe, dir => "$top/iocs/iocBoot/iocQuenvarDemo", log => $log,
                            top => $top, base => '@EPICS_BASE@', arch => $arch);
my $p = 'QNV:DEMO:STRUCK:';
my $board = 'BOARD_STRUCK';

# "SEVR STAT" of a record.
sub alarm_of {
    my $pv = shift;
    my $sevr = $ioc->caget("$pv.SEVR") // '?';
    my $stat = $ioc->caget("$pv.STAT") // '?';
    return "$sevr $stat";
}

# Waits until every record shows the alarm; the records still not showing it.
sub all_show {
    my ($seconds, $want, @pvs) = @_;
    my @wrong;
    eventually($seconds, sub { @wrong = grep { alarm_of("$p$_") ne $want } @pvs; !@wrong });
    return map { "$_: " . alarm_of("$p$_") } @wrong;
}

sub log_text {
    open(my $fh, '<', $log) or return '';
    local $/;
    return <$fh>;
}

# The word a Struck register holds on the simulated board.
sub register {
    my $reg = shift;
    my $from = length log_text();
    $ioc->shell("SKL_getRegister $board 0 $reg");
    my $word;
    eventually(5, sub {
        my @seen = substr(log_text(), $from) =~ /board $board device 0 register $reg: (0x[0-9A-F]+)/gi;
        $word = $seen[-1];
        defined $word;
    });
    return defined $word ? hex $word : undef;
}

# Records a failing read leaves in alarm: of each status group those with
# the callback and the siblings it fills, and the pulse's waveforms and
# last latency, which the data path fills.
my @statusGroup = qw(B_PUL_CNT B_ADC_CLK_CNT B_PFM_STATUS B_USE_STATUS_R B_RFC_STATUS
                     B_MEA_TRIG_PERIOD B_RCFLAGS_ACC B_RCFLAGS_STDBY B_RCFLAGS_SPARE
                     B_HLNKI B_LVDSI WF_ADC0 WF_ADC9 WF_REF_CH_I WF_DAC_OUT_Q PL_LAT_CNT PL_LAT_US);

ok(eventually(30, sub { ($ioc->caget("${p}PL_STATE") // '') eq 'Running' }), 'the Struck loop runs');
is(join(', ', all_show(10, 'NO_ALARM NO_ALARM', @statusGroup, 'PL_STATE')), '',
   'a healthy board: the status records and PL_STATE have no alarm');

# ---- read faults ----
$ioc->shell("SKL_injectFault $board read 1000000");
is(join(', ', all_show(10, 'INVALID READ', @statusGroup)), '',
   'register reads fail: every record of the status groups is INVALID/READ');
is(eventually(10, sub { my $s = $ioc->caget("${p}PL_STATE") // ''; $s eq 'Board access fails' ? $s : undef }),
   'Board access fails', 'PL_STATE names the failing board');
is(alarm_of("${p}PL_STATE"), 'MAJOR STATE', 'PL_STATE is in MAJOR alarm');
like(log_text(), qr/QNV pulse loop LLRF_STRUCK: the board failed the data path/,
     'the loop logs the failing board');
$ioc->shell("SKL_injectFault $board read 0");
is(join(', ', all_show(10, 'NO_ALARM NO_ALARM', @statusGroup, 'PL_STATE')), '',
   'the reads recover: the alarms clear');

# ---- write faults: the refused write is made again on recovery ----
my $bit3 = sub { my $w = register('0x402'); defined $w ? ($w >> 3) & 1 : -1 };
is($bit3->(), 1, 'the demo runs with the output on (control word bit 3)');
$ioc->shell("SKL_injectFault $board write 1000000");
$ioc->caput("${p}B_ENA_OUT", 0);
is(join(', ', all_show(10, 'INVALID WRITE', 'B_ENA_OUT')), '',
   'register writes fail: B_ENA_OUT 0 is INVALID/WRITE');
is(eventually(10, sub { my $s = $ioc->caget("${p}PL_STATE") // ''; $s eq 'Board access fails' ? $s : undef }),
   'Board access fails', 'PL_STATE shows failing writes too');
sleep 2;
is($bit3->(), 1, 'the board still has the output on');
is(alarm_of("${p}B_ENA_OUT"), 'INVALID WRITE', 'and B_ENA_OUT stays in alarm while the writes fail');
$ioc->shell("SKL_injectFault $board write 0");
is(join(', ', all_show(10, 'NO_ALARM NO_ALARM', 'B_ENA_OUT', 'PL_STATE')), '',
   'the writes recover: B_ENA_OUT and PL_STATE clear');
is($bit3->(), 0, 'the pending B_ENA_OUT 0 reached the board without a new put');
ok($ioc->caput("${p}B_ENA_OUT", 1), 'output on again');

# ---- interrupt waits time out: timeouts and missed pulses ----
my $timeouts = $ioc->caget("${p}PL_TIMEOUTS") // 0;
my $from = length log_text();
$ioc->shell("SKL_injectFault $board interrupt 3");
ok(eventually(15, sub { ($ioc->caget("${p}PL_TIMEOUTS") // 0) >= $timeouts + 3 }),
   'three interrupt waits time out: PL_TIMEOUTS grows by 3');
is(join(', ', all_show(10, 'MINOR HIGH', 'PL_MISSED')), '',
   'the pulses their interrupts lost count as missed: PL_MISSED in MINOR/HIGH alarm');
ok(eventually(10, sub { substr(log_text(), $from) =~ /LLRF_STRUCK: \d+ pulses missed since the last report/ }),
   'and a log line tells the pulses missed');
is(join(', ', all_show(20, 'NO_ALARM NO_ALARM', 'PL_MISSED', 'PL_STATE')), '',
   'no more missed: PL_MISSED clears after its hold time, PL_STATE runs');

# ---- a dead board ----
$ioc->shell("SKL_injectFault $board dead 100000000");
$ioc->caput("${p}B_GAIN_I", 0.25);
is(join(', ', all_show(10, 'INVALID WRITE', 'B_GAIN_I')), '', 'a dead board: B_GAIN_I 0.25 is INVALID/WRITE');
is(join(', ', all_show(10, 'INVALID READ', @statusGroup)), '', 'and the status records INVALID/READ');
is(eventually(10, sub { my $s = $ioc->caget("${p}PL_STATE") // ''; $s eq 'Board access fails' ? $s : undef }),
   'Board access fails', 'PL_STATE names it');
$ioc->shell("SKL_injectFault $board dead 0");
is(join(', ', all_show(10, 'NO_ALARM NO_ALARM', 'B_GAIN_I', @statusGroup, 'PL_STATE')), '',
   'the board answers again: every alarm clears');
is(register('0x485'), 0x2000, 'the gain 0.25 reached the board (0x2000 at register 0x485)');

# ---- bad inputs: refused before the board ----
# record, value put, alarm, register, the word it must keep
my @bad = (
    ['B_GAIN_I', 'nan', 'INVALID WRITE', '0x485'],
    ['B_REF_PHA_SP', 'nan', 'INVALID WRITE', '0x481'],
    ['B_ENA_FB', 2, 'INVALID WRITE', '0x485'],
    ['B_ADC_CLK_SEL', 6, 'INVALID WRITE', '0x40'],
    ['B_ADC_CLK_SEL', 15, 'INVALID WRITE', '0x40'],
);
# Limits are amplitudes from 0 to full scale: outside refused, no write.
push @bad, ['B_LIMIT_HI', -100, 'INVALID WRITE', '0x48E'], ['B_LIMIT_LO', 40000, 'INVALID WRITE', '0x48F'],
           ['B_CORR_LIMIT_I', -1, 'INVALID WRITE', '0x49B'], ['B_CORR_LIMIT_Q', 32768, 'INVALID WRITE', '0x49C'];
# Tables: an element NaN or infinite refuses the whole put (0x404: the
# table data register keeps the last word written).
push @bad, map { ['TAB_SP_I', "3 100 $_ 200", 'INVALID WRITE', '0x404'] } qw(nan inf -inf);
for my $case (@bad) {
    my ($pv, $value, $want, $reg) = @$case;
    my $before = register($reg);
    $ioc->caput("$p$pv", split(' ', $value));
    is(alarm_of("$p$pv"), $want, "$pv $value: $want");
    is(register($reg), $before, sprintf("$pv $value: register $reg keeps 0x%X", $before // -1));
}
# Tables: a short put defines the whole table, the last value held; each
# entry is limited to its 16-bit half, the record in MINOR/HWLIMIT and
# showing what the board got.
ok($ioc->caput("${p}TAB_SP_Q", 1, 0), 'TAB_SP_Q put as one 0: the whole table 0');
ok($ioc->caput("${p}TAB_SP_I", 3, 100, 40000, -40000), 'TAB_SP_I put as 100 40000 -40000');
is(alarm_of("${p}TAB_SP_I"), 'MINOR HWLIMIT', 'TAB_SP_I: entries limited, MINOR/HWLIMIT');
my ($count, @entries) = split ' ', ($ioc->caget("${p}TAB_SP_I") // '');
is($count, 1024, 'TAB_SP_I reads back the whole table');
is("@entries[0 .. 3] $entries[1023]", '100 32767 -32768 -32768 -32768',
   'as the board holds it: 100 32767, then -32768 to the end');
is(register('0x404'), 0x80000000, 'the last entry written: I -32768, Q 0');
ok($ioc->caput("${p}TAB_SP_I", 2, 8000, 8000), 'a table within range');
is(alarm_of("${p}TAB_SP_I"), 'NO_ALARM NO_ALARM', 'clears the alarm');
is(register('0x404'), 0x1F400000, 'and reaches the board as 8000:0');
ok($ioc->caput("${p}TAB_DRV_ROT_ANGLE", 1, 0) && $ioc->caput("${p}TAB_DRV_ROT_SCALE", 1, 2.0),
   'TAB_DRV_ROT_SCALE 2.0 at 0 degrees');
is(alarm_of("${p}TAB_DRV_ROT_SCALE"), 'MINOR HWLIMIT', 'the scale is limited: MINOR/HWLIMIT');
my (undef, $scale) = split ' ', ($ioc->caget('-#', 1, "${p}TAB_DRV_ROT_SCALE") // '');
is($scale, '1.99994', 'to the largest that fits (32767/16384), not wrapped to -2');
is(register('0x404'), 0x7FFF0000, 'the board gets 32767:0');
ok($ioc->caput("${p}TAB_DRV_ROT_SCALE", 1, 1.0), 'unity drive scale again');

# A refused record keeps the value put, in alarm, until a valid put.
is($ioc->caget("${p}B_GAIN_I"), 'nan', 'B_GAIN_I shows the refused NaN in its alarm');
ok($ioc->caput("${p}B_GAIN_I", 0.25) && alarm_of("${p}B_GAIN_I") eq 'NO_ALARM NO_ALARM',
   'a valid put clears it');
$ioc->caput("${p}TAB_SP_I", 3, 100, 150, 200);
$ioc->caput("${p}B_ENA_FB", 1);
$ioc->caput("${p}B_ADC_CLK_SEL", 0);

# ---- a deleted module, created and bound again ----
my @passive = qw(B_GAIN_I B_ENA_OUT B_ADC_CLK_SEL TAB_SP_I B_FREQ B_FBK_ROT_GAIN_RB);
my @moduleRecords = grep { !/^PL_/ } @statusGroup;   # the loop's own stay
$ioc->shell('QNV_deleteModule LLRF_STRUCK');
is(join(', ', all_show(3, 'INVALID COMM', @passive, @moduleRecords)), '',
   'a deleted module: its records are INVALID/COMM at once, passive ones too');
$ioc->shell('QNV_createModule LLRF_STRUCK SIS8300:STRUCK:IQFB');
$ioc->shell("QNV_setupModule LLRF_STRUCK SKL_NAME $board");
is(join(', ', all_show(10, 'NO_ALARM NO_ALARM', @passive, @moduleRecords)), '',
   'created and bound again: the records come back without alarm');
is($ioc->caget("${p}B_GAIN_I"), '0.25', 'B_GAIN_I keeps its value');
is(register('0x485'), 0x2000, 'and the new module wrote it to the board');

ok($ioc->stop, 'the demo IOC exits on "exit"');
done_testing();
