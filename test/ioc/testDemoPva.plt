#!/usr/bin/env perl
# Starts the demo IOC as its own process and talks to it over PV Access
# (QSRV) with EPICS's pvget, pvput and pvmonitor, on loopback only, at ports
# chosen free for this run: every record, a waveform, and the per-module
# groups PULSE and SETTINGS.
use strict;
use warnings;
use lib '@TOP@/test/ioc', '@TOP@/test/common';
use QuenvarIoc;
use QuenvarDb;
use Test::More;

my $top  = '@TOP@';
my $arch = '@ARCH@';
my $base = '@EPICS_BASE@';
my $exe  = "$top/bin/$arch/quenvarDemo";

plan skip_all => "demo IOC not built ($exe)" unless -x $exe;
if (my $why = pva_unavailable($base, $arch)) { plan skip_all => $why }

my %builds = (STRUCK => 'struck', EICSYS => 'eicsys');
my %db = map {
    $_ => QuenvarDb::read("$top/db/Quenvar_sis8300_$builds{$_}_iqfb.template",
                          P => "QNV:DEMO:$_:", MODULE => "LLRF_$_")
} keys %builds;
# The pulse loop's health records, which the demo loads for each module too.
my %health = map {
    $_ => QuenvarDb::read("$top/db/QuenvarPulse.template", P => "QNV:DEMO:$_:", MODULE => "LLRF_$_")
} keys %builds;

my $ioc = QuenvarIoc->start(exe => $exe, dir => "$top/iocs/iocBoot/iocQuenvarDemo",
                            log => "$top/test/ioc/O.$arch/demoPva.log",
                            top => $top, base => $base, arch => $arch);

# The time stamp (seconds.nanoseconds) of the structure that starts at $pos
# of a pvget/pvmonitor -M json line, and the value of a member.
sub stamp_at {
    my ($line, $pos) = @_;
    pos($line) = $pos;
    return $line =~ /\GtimeStamp:\{secondsPastEpoch:(-?\d+),nanoseconds:(\d+)/ ? "$1.$2" : undef
        unless $line =~ /\G.*?timeStamp:\{secondsPastEpoch:(-?\d+),nanoseconds:(\d+)/g;
    return "$1.$2";
}
sub member {
    my ($line, $name) = @_;
    return undef unless $line =~ /[{,]\Q$name\E:\{value:(\[[^\]]*\]|[^,]*),/g;
    return { value => $1, stamp => stamp_at($line, pos $line) };
}
sub group_stamp {
    my ($line) = @_;
    return undef unless $line =~ /^\S+ \{(?:record:\{_options:\{[^}]*\}\},)?alarm:\{[^}]*\},/g;
    return stamp_at($line, pos $line);
}

for my $name (sort keys %builds) {
    my $p = "QNV:DEMO:$name:";
    my $db = $db{$name};

    # Served, and read from the free-running board once at least.
    ok(eventually(30, sub { ($ioc->pvget("${p}B_PUL_CNT") // '') =~ /\s[1-9]\d*\s*$/ }),
       "$name: the IOC serves ${p}B_PUL_CNT over PV Access");

    # Every record of the template and of the pulse loop's health answers
    # pvget, all in one call.
    my @names = (@{$db->{order}}, @{$health{$name}{order}});
    my $all = $ioc->pvget(@names) // '';
    my @missing = grep { $all !~ /^\Q$_\E\s/m } @names;
    ok(!@missing && @names > 100, "$name: pvget reads all " . scalar(@names) . " records")
        or diag("not read: @missing[0 .. ($#missing < 9 ? $#missing : 9)]");

    # pvput on a scalar, read back over both protocols.
    ok($ioc->pvput("${p}B_GAIN_Q", 0.375), "$name: pvput B_GAIN_Q 0.375");
    like($ioc->pvget("${p}B_GAIN_Q") // '', qr/\s0\.375\s*$/, "$name: pvget B_GAIN_Q shows 0.375");
    is($ioc->caget("${p}B_GAIN_Q"), '0.375', "$name: caget B_GAIN_Q shows the value put over PV Access");

    # A waveform: the time axis at the demo's 125 MHz sample clock.
    # A waveform: the time axis at the demo's 125 MHz sample clock, once the
    # records have read it.
    my $axis = '';
    my $start = eventually(10, sub {
        $axis = $ioc->pvget('-M', 'json', "${p}WF_DAQX") // '';
        return $axis =~ /value:\[([-\d.e]+),([-\d.e]+),([-\d.e]+),([-\d.e]+),/ && $2 != 0
            ? join(' ', map { $_ + 0 } $1, $2, $3, $4) : undef;
    });
    is($start, '0 8 16 24', "$name: pvget WF_DAQX starts 0 8 16 24 ns")
        or diag('pvget printed: ' . substr($axis, 0, 200));

    # A scalar that changes: pvmonitor sees the pulse counter advance.
    my @lines = $ioc->pvmonitor(10, 3, "${p}B_PUL_CNT");
    my @counts = map { /\s(-?\d+)\s*$/ ? $1 : () } @lines;
    ok(@counts == 3 && $counts[0] < $counts[1] && $counts[1] < $counts[2],
       "$name: pvmonitor B_PUL_CNT advances (@counts)") or diag(join("\n", 'pvmonitor printed:', @lines));

    # SETTINGS: one structure of the loop settings, writable member by member.
    my @settings = sort keys %{$db->{groups}{"${p}SETTINGS"} // {}};
    my $set = $ioc->pvget('-M', 'json', "${p}SETTINGS") // '';
    my @absent = grep { !member($set, $_) } @settings;
    ok(@settings >= 20 && !@absent, "$name: pvget SETTINGS has its " . scalar(@settings) . " members")
        or diag("absent: @absent");
    ok($ioc->pvput("${p}SETTINGS", 'gainI.value=0.625'), "$name: pvput SETTINGS gainI.value=0.625");
    is($ioc->caget("${p}B_GAIN_I"), '0.625', "$name: the put through the group reached B_GAIN_I");
}

# PULSE, monitored on the Struck module (512-point waveforms): each update
# holds every member, the counter advances from update to update, and every
# member of a per-pulse record (I/O Intr, the pulse's time stamp: all but
# the time axis) carries the time stamp of the update's pulse.
{
    my $p = 'QNV:DEMO:STRUCK:';
    my $group = $db{STRUCK}{groups}{"${p}PULSE"} // {};
    my @members = sort grep { length } keys %$group;
    my @perPulse = grep {
        my ($record) = split /\./, $group->{$_};
        ($db{STRUCK}{records}{$record}{fields}{SCAN} // '') eq 'I/O Intr'
    } @members;
    my @updates = $ioc->pvmonitor(15, 4, '-M', 'json', "${p}PULSE");
    is(scalar @updates, 4, 'PULSE: pvmonitor receives 4 updates');
    my (@counters, @mixed, @incomplete);
    for my $u (@updates) {
        my %m = map { $_ => member($u, $_) } @members;
        push @incomplete, grep { !$m{$_} } @members;
        next unless $m{counter};
        push @counters, $m{counter}{value};
        my $stamp = group_stamp($u) // 'none';
        my @other = grep { $m{$_} && ($m{$_}{stamp} // '') ne $stamp } @perPulse;
        push @mixed, "update of pulse $m{counter}{value} at $stamp: @other" if @other;
    }
    ok(@members >= 14 && !@incomplete, 'PULSE: every update holds all ' . scalar(@members) . ' members')
        or diag("missing: @incomplete");
    ok(@counters == 4 && !grep({ $counters[$_] <= $counters[$_ - 1] } 1 .. $#counters),
       "PULSE: the counter advances from update to update (@counters)");

    ok(@perPulse >= 13 && !@mixed,
       'PULSE: the ' . scalar(@perPulse) . ' per-pulse members of an update carry the time stamp of its pulse')
        or diag(join("\n", "per-pulse members: @perPulse", @mixed));
}

ok($ioc->stop, 'the demo IOC exits on "exit"');
done_testing();
