#!/usr/bin/env perl
# Access security as users meet it: the demo IOC, started by this user,
# with clients of this user and of an unprivileged one (nobody), over
# Channel Access and PV Access, group PVs included.
#   - As the demo maps the groups (its starter operator and expert, every
#     other user reading): nobody reads every record and writes none; the
#     starter writes operator and station settings; nobody writes a readback.
#   - Mapped again at run time (asSetSubstitutions, asInit) with the starter
#     an operator only: operator settings are written, station settings and
#     the other fields of an operator setting are not.
#   - The put log has one line per accepted put, none for a refused one, and
#     sums up the puts of one PV within its interval in one line.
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

my $p = 'QNV:DEMO:STRUCK:';
my $log = "$top/test/access/O.$arch/accessIoc.log";
my $ioc = QuenvarIoc->start(exe => $exe, dir => "$top/iocs/iocBoot/iocQuenvarDemo", log => $log,
                            top => $top, base => $base, arch => $arch);
my $me = getpwuid($>);
my $nobody = $ioc->as_user('nobody');
unless ($nobody) {
    my $why = $@;
    $ioc->stop;
    plan skip_all => "no client can run as a second Unix user here: $why";
}
my $pvaWhy = pva_unavailable($base, $arch);
$ENV{EPICS_CA_MAX_ARRAY_BYTES} = 1100000;   # the 65536-point waveforms, for every client
ok(eventually(30, sub { defined $ioc->caget("${p}B_PUL_CNT") }), 'the demo IOC serves its records');

# A put of each class: [record, value over CA, value over PVA].
my %puts = (
    operator => [['B_FF_I', 1.25, 1.5], ['B_REF_PHA_SP', 10, 12.5], ['B_ENA_FB', 0, 1]],
    station  => [['B_GAIN_Q', 0.375, 0.25], ['B_LIMIT_HI', 30000, 31000], ['B_FBK_ROT_ANGLE', 5, 7.5]],
    readback => [['B_PUL_CNT', 7, 9], ['B_MEA_TRIG_PERIOD', 3, 4], ['PL_PULSES', 5, 6]],
);
my %groupPuts = (operator => 'SETTINGS ffQ.value=2.5', station => 'SETTINGS limitLo.value=29000',
                 readback => 'PULSE counter.value=5');
my @accepted;   # [pv, new value] of each put that must be logged, in order

sub value_of {
    my ($client, $pv) = @_;
    my $v = $client->caget("$p$pv");
    return defined $v && $v =~ /^-?[\d.]+(?:e[-+]?\d+)?$/ ? 0 + $v : $v // 'none';
}

# Every put of the classes by client over protocol ('ca' or 'pva'); each
# one accepted exactly when its class is in %$writes, and then holding
# its value.
sub put_classes {
    my ($client, $who, $protocol, %writes) = @_;
    for my $class (sort keys %puts) {
        for my $case (@{$puts{$class}}) {
            my ($pv, @values) = @$case;
            my $value = $values[$protocol eq 'ca' ? 0 : 1];
            my $before = value_of($client, $pv);
            my $done = $protocol eq 'ca' ? $client->caput("$p$pv", $value) : $client->pvput("$p$pv", $value);
            my $after = value_of($client, $pv);
            if ($writes{$class}) {
                ok($done && ($after eq $value || ($pv eq 'B_ENA_FB' && $after eq ($value ? 'On' : 'Off'))),
                   "$who writes $class $pv over $protocol ($before -> $after)");
                push @accepted, ["$p$pv", $pv eq 'B_ENA_FB' ? ($value ? 'On' : 'Off') : $value] if $done;
            } else {
                ok(!$done, "$who does not write $class $pv over $protocol (refused, still $after)");
            }
        }
    }
    return if $protocol eq 'ca';
    for my $class (sort keys %groupPuts) {
        my ($group, $member) = split ' ', $groupPuts{$class};
        my $countBefore = value_of($client, 'B_PUL_CNT');
        my $done = $client->pvput("$p$group", $member);
        my $countAfter = value_of($client, 'B_PUL_CNT');
        my ($field, $value) = $member =~ /^(\w+)\.value=(\S+)$/;
        if ($writes{$class}) {
            ok($done, "$who writes member $field ($class) of $group over pva");
            my $pv = $field eq 'ffQ' ? 'B_FF_Q' : 'B_LIMIT_LO';
            push @accepted, ["$p$pv", $value];
            is(value_of($client, $pv), $value, "  and $pv holds $value");
        } elsif ($group eq 'PULSE') {
            # QSRV ignores a put to the group's members (none has a put
            # order): accepted or refused, the counter counts on.
            ok(!$done || $countAfter >= $countBefore,
               "$who does not write member $field ($class) of $group over pva ("
               . ($done ? 'ignored' : 'refused') . ", B_PUL_CNT $countBefore -> $countAfter)");
        } else {
            ok(!$done, "$who does not write member $field ($class) of $group over pva");
        }
    }
}

# The demo's mapping: nobody reads everything...
my $db = QuenvarDb::read("$top/db/Quenvar_sis8300_struck_iqfb.template", P => $p, MODULE => 'LLRF_STRUCK');
my $health = QuenvarDb::read("$top/db/QuenvarPulse.template", P => $p, MODULE => 'LLRF_STRUCK');
my @records = (@{$db->{order}}, @{$health->{order}});
my @read = split /\n/, $nobody->caget(@records) // '';
is(scalar(@read), scalar(@records), "nobody reads all " . scalar(@records) . " records over ca");
if ($pvaWhy) {
    pass("PV Access not tested: $pvaWhy");
} else {
    my $all = $nobody->pvget(@records) // '';
    my @missing = grep { $all !~ /^\Q$_\E\s/m } @records;
    ok(!@missing, "nobody reads them over pva") or diag("not read: @missing[0 .. ($#missing < 9 ? $#missing : 9)]");
    like($nobody->pvget('-M', 'json', "${p}SETTINGS", "${p}PULSE") // '', qr/gainI.*counter|counter.*gainI/s,
         'nobody reads the groups SETTINGS and PULSE');
}

# ... and writes nothing; the starter writes the settings, no readback.
put_classes($nobody, 'nobody', 'ca');
put_classes($ioc, $me, 'ca', operator => 1, station => 1);
unless ($pvaWhy) {
    sleep 1.2;   # a line per put: one put per PV and second
    put_classes($nobody, 'nobody', 'pva');
    put_classes($ioc, $me, 'pva', operator => 1, station => 1);
}

# Mapped again: the starter is an operator only.
my $marker = "$top/test/access/O.$arch/accessIoc.remapped";
unlink $marker;
$ioc->shell('asSetSubstitutions("OPERATORS=$(QNV_DEMO_USER),OPER_HOSTS=localhost,'
            . 'EXPERTS=qnv_no_expert,EXPERT_HOSTS=localhost")');
$ioc->shell('asInit');
$ioc->shell("date > $marker");
ok(eventually(10, sub { -s $marker }), 'the groups are mapped again (asInit)');
sleep 1.2;
put_classes($ioc, "$me (operator)", 'ca', operator => 1);
ok(!$ioc->caput("${p}B_FF_I.DRVH", 1000), "$me (operator) does not write B_FF_I.DRVH, a field of an operator setting");
unless ($pvaWhy) {
    sleep 1.2;
    put_classes($ioc, "$me (operator)", 'pva', operator => 1);
}

# The put log: each accepted put once, by its user and host; nothing of
# nobody. Then, with a line per PV every 10 s (the command run again), four
# puts in a row, once B_FF_Q's last line is 10 s old: their first line and
# one line that sums up the other three. The interval is long enough that
# the four caput processes fall within it on a loaded host.
unlink $marker;
$ioc->shell('QNV_startPutLog 10');
$ioc->shell("date > $marker");
ok(eventually(10, sub { -s $marker }), 'the put log now writes a line per PV every 10 s');
sleep 10.2;
my @burst = (0.5, 0.75, 1, 1.25);
$ioc->caput("${p}B_FF_Q", $_) for @burst;
my @lines;
eventually(20, sub {
    open(my $fh, '<', $log) or return 0;
    @lines = grep { /\bput \Q$p\E/ } <$fh>;
    return grep { /B_FF_Q: .* by 3 more puts within 10 s, the last by \Q$me\E\@127\.0\.0\.1$/ } @lines;
});
my (%expected, @missing);
$expected{"$_->[0] -> $_->[1]"}++ for @accepted;
for my $key (sort keys %expected) {
    my ($pv, $value) = split / -> /, $key;
    my $found = grep { /put \Q$pv\E: \S.* -> "?\Q$value\E"? by \Q$me\E\@127\.0\.0\.1$/ } @lines;
    push @missing, "$key: $found lines, $expected{$key} puts" unless $found == $expected{$key};
}
ok(!@missing, scalar(@accepted) . ' accepted puts, each in one line of the put log with user and host')
    or diag(join("\n", @missing));
ok(!grep({ /by nobody\@/ } @lines), 'no line for a put of nobody');
ok(!grep({ /put \Q$p\E(?:B_PUL_CNT|B_MEA_TRIG_PERIOD|PL_PULSES)\b/ } @lines), 'no line for a readback');
my $logged = grep { !/more puts? within/ } @lines;
is($logged, @accepted + 1, 'no line for a refused put: one per accepted put, and the first of the burst');
ok((grep { /B_FF_Q: \S+ -> 0\.5 by \Q$me\E\@/ } @lines) &&
   (grep { /B_FF_Q: 0\.5 -> 1\.25 by 3 more puts within 10 s, the last by \Q$me\E\@127\.0\.0\.1$/ } @lines),
   'four puts of B_FF_Q in a row: one line, and one for the other three');

ok($ioc->stop, 'the IOC exits');
done_testing();
