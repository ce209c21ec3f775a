#!/usr/bin/env perl
# The eicsys DAQ share over Channel Access: a pulse carries three of the six
# I/Q pairs (B_DAQ_SEL); those show the pulse's data and time, the three it
# did not carry keep the data, NORD and time of the pulse that did, in
# MINOR/STATE alarm ("not of this pulse"). Loopback only, free ports.
use strict;
use warnings;
use lib '@TOP@/test/ioc';
use QuenvarIoc;
use Test::More;

my $top  = '@TOP@';
my $arch = '@ARCH@';
my $exe  = "$top/bin/$arch/quenvarDemo";

plan skip_all => "demo IOC not built ($exe)" unless -x $exe;

my $ioc = QuenvarIoc->start(exe => $exe, dir => "$top/iocs/iocBoot/iocQuenvarDemo",
                            log => "$top/test/ioc/O.$arch/pulseShareIoc.log", top => $top,
                            base => '@EPICS_BASE@', arch => $arch);
my $p = 'QNV:DEMO:EICSYS:';
my $caget = $ioc->tool('caget');
my $noPva = pva_unavailable('@EPICS_BASE@', $arch);

# The share member of a PULSE update and the severity of two pair members.
sub pulse_group {
    my $line = $ioc->pvget('-M', 'json', "${p}PULSE") // '';
    my ($share) = $line =~ /[{,]share:\{value:\{index:(\d+)/;
    my %sevr = map { my ($s) = $line =~ /[{,]$_:\{value:\[[^\]]*\],alarm:\{severity:(\d+)/; ($_ => $s // '?') } qw(refI errI);
    return ($share // '?', $sevr{refI}, $sevr{errI});
}

# Time stamp, NORD and "SEVR STAT" of a waveform.
sub look {
    my $pv = "$p$_[0]";
    my $wide = qx("$caget" -w 5 -a -# 1 "$pv" 2>/dev/null);
    my ($stamp) = $wide =~ /^\S+\s+(\S+ \S+)/;
    return { stamp => $stamp // '', nord => $ioc->caget("$pv.NORD") // -1,
             alarm => ($ioc->caget("$pv.SEVR") // '?') . ' ' . ($ioc->caget("$pv.STAT") // '?'),
             amsg => $ioc->caget("$pv.AMSG") // '' };
}

my @first = qw(WF_REF_CH_I WF_FBK_CH_Q WF_TRACKED_I);   # carried at B_DAQ_SEL 0
my @second = qw(WF_ERR_I WF_ACT_Q WF_DAC_OUT_I);        # carried at B_DAQ_SEL 1

ok(eventually(30, sub { ($ioc->caget("${p}PL_STATE") // '') eq 'Running' }), 'the eicsys loop runs');

for my $case ([0, \@first, \@second], [1, \@second, \@first], [0, \@first, \@second]) {
    my ($sel, $carried, $kept) = @$case;
    ok($ioc->caput("${p}B_DAQ_SEL", $sel), "B_DAQ_SEL $sel");
    my %was = map { $_ => look($_) } @$kept;
    ok(eventually(10, sub { (grep { look($_)->{alarm} ne 'NO_ALARM NO_ALARM' } @$carried) == 0 }),
       "share $sel: the carried waveforms have no alarm");
    my $a = look($carried->[0]);
    sleep 1;
    my $b = look($carried->[0]);
    isnt($b->{stamp}, $a->{stamp}, "share $sel: $carried->[0] takes each pulse's time ($a->{stamp}, then $b->{stamp})");
    cmp_ok($b->{nord}, '>', 0, "share $sel: $carried->[0] NORD $b->{nord}");
    SKIP: {
        skip $noPva, 1 if $noPva;
        my $want = $sel ? '1 1 0' : '0 0 1';
        is(join(' ', pulse_group()), $want, "share $sel: PULSE says share $sel, refI and errI severities as carried");
    }
    my %now = map { $_ => look($_) } @$kept;
    sleep 1;   # some pulses later
    for my $name (@$kept) {
        my ($now, $later) = ($now{$name}, look($name));
        is("$later->{alarm} $later->{amsg}", 'MINOR STATE not of this pulse', "share $sel: $name is not of this pulse");
        is($later->{stamp}, $now->{stamp}, "share $sel: $name keeps the time of the pulse that carried it ($now->{stamp})");
        # never carried since start: no time at all
        ok($later->{stamp} =~ /undefined/ || $later->{stamp} lt $b->{stamp},
           "share $sel: which is older than the carried waveforms' ($b->{stamp})");
        is($later->{nord}, $was{$name}{nord}, "share $sel: $name keeps its NORD $was{$name}{nord}");
    }
}

ok($ioc->stop, 'the demo IOC exits on "exit"');
done_testing();
