#!/usr/bin/env perl
# Starts the demo IOC as its own process and talks to it with EPICS's caget
# and caput, on loopback only, at a server port chosen free for this run.
use strict;
use warnings;
use Cwd qw(abs_path);
use IO::Socket::INET;
use IPC::Open3;
use POSIX qw(:sys_wait_h);
use Symbol qw(gensym);
use Test::More;

my $top  = '@TOP@';
my $arch = '@ARCH@';
my $base = '@EPICS_BASE@';
my $ioc  = "$top/bin/$arch/quenvarDemo";
my $boot = "$top/iocs/iocBoot/iocQuenvarDemo";
my ($caget, $caput) = map { "$base/bin/$arch/$_" } qw(caget caput);

# A port free for TCP and UDP on 127.0.0.1.
sub free_port {
    for (1 .. 50) {
        my $tcp = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0,
                                        Proto => 'tcp', Listen => 1) or next;
        my $port = $tcp->sockport;
        my $udp = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => $port,
                                        Proto => 'udp') or next;
        return $port;
    }
    die "no free port on 127.0.0.1\n";
}

my $port = free_port();
my $repeater = free_port();
$repeater = free_port() while $repeater == $port;
$ENV{EPICS_CA_AUTO_ADDR_LIST} = 'NO';
$ENV{EPICS_CA_ADDR_LIST} = '127.0.0.1';
$ENV{EPICS_CAS_INTF_ADDR_LIST} = '127.0.0.1';
$ENV{EPICS_CAS_AUTO_BEACON_ADDR_LIST} = 'NO';
$ENV{EPICS_CAS_BEACON_ADDR_LIST} = '127.0.0.1';
$ENV{EPICS_CA_SERVER_PORT} = $port;
$ENV{EPICS_CAS_SERVER_PORT} = $port;
$ENV{EPICS_CA_REPEATER_PORT} = $repeater;
$ENV{EPICS_CA_CONN_TMO} = '2';
$ENV{TOP} = $top;

plan skip_all => "demo IOC not built ($ioc)" unless -x $ioc;

chdir $boot or die "cannot enter $boot: $!\n";
my $log = "$top/test/ioc/O.$arch/demoIoc.log";
open(my $logfh, '>', $log) or die "cannot write $log: $!\n";
my $clientLog = "$top/test/ioc/O.$arch/caClients.log"; # what caget and caput print on stderr
unlink $clientLog;
my $pid = open3(my $iocIn, ">&" . fileno($logfh), undef, $ioc, 'st.cmd');
diag("demo IOC pid $pid on 127.0.0.1:$port, output in $log");

sub stop_ioc {
    return unless $pid;
    print $iocIn "exit\n";
    close $iocIn;
    for (1 .. 100) {
        return $pid = 0 if waitpid($pid, WNOHANG) == $pid;
        select(undef, undef, undef, 0.1);
    }
    kill 'KILL', $pid;
    waitpid($pid, 0);
    $pid = 0;
}
END { stop_ioc() }

sub caget {
    my @args = @_;
    my $out = qx("$caget" -w 2 -t @args 2>>"$clientLog");
    chomp $out;
    return $? == 0 ? $out : undef;
}

sub caput {
    my ($pv, $value) = @_;
    my $out = qx("$caput" -w 2 -t "$pv" "$value" 2>>"$clientLog");
    return $? == 0;
}

# Polls until the check returns true or the time is up.
sub eventually {
    my ($seconds, $check) = @_;
    my $deadline = time + $seconds;
    while (time < $deadline) {
        my $value = $check->();
        return $value if $value;
        select(undef, undef, undef, 0.2);
    }
    return $check->();
}

for my $build (['STRUCK', 512], ['EICSYS', 65536]) {
    my ($name, $daqPoints) = @$build;
    my $p = "QNV:DEMO:$name:";

    ok(eventually(30, sub { defined caget("${p}B_PUL_CNT") }), "$name: the IOC serves ${p}B_PUL_CNT");

    my $first = caget("${p}B_PUL_CNT") // -1;
    ok(eventually(10, sub { (caget("${p}B_PUL_CNT") // -1) > $first }),
       "$name: the pulse counter read back from the free-running board advances");

    ok(caput("${p}B_GAIN_I", 0.5), "$name: caput B_GAIN_I 0.5");
    is(caget("${p}B_GAIN_I"), '0.5', "$name: B_GAIN_I holds 0.5");

    ok(caput("${p}B_FBK_ROT_GAIN", 0.75), "$name: caput B_FBK_ROT_GAIN 0.75");
    is(eventually(5, sub { my $v = caget("${p}B_FBK_ROT_GAIN_RB"); defined $v && $v eq '0.75' ? $v : undef }),
       '0.75', "$name: the readback B_FBK_ROT_GAIN_RB shows 0.75");

    # The time axis at the demo's 125 MHz sample clock: one point every 8 ns.
    my $axis = eventually(5, sub { caget('-#', 4, "${p}WF_DAQX") });
    is($axis, '4 0 8 16 24', "$name: WF_DAQX starts 0 8 16 24 ns");

    my $wf = eventually(10, sub {
        my $v = caget('-#', 16, "${p}WF_ADC0");
        return undef unless defined $v;
        my ($count, @samples) = split ' ', $v;
        (grep { $_ != 0 } @samples) ? $v : undef;
    });
    ok($wf, "$name: WF_ADC0 carries samples of the data path (" . ($wf // 'none') . ")");
}

stop_ioc();
is($pid, 0, 'the demo IOC exits on "exit"');
done_testing();
