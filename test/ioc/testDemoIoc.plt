#!/usr/bin/env perl
# Starts the demo IOC as its own process and talks to it with EPICS's caget
# and caput, on loopback only, at a server port chosen free for this run.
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
                            log => "$top/test/ioc/O.$arch/demoIoc.log",
                            top => $top, base => '@EPICS_BASE@', arch => $arch);
sub caget { $ioc->caget(@_) }
sub caput { $ioc->caput(@_) }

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

ok($ioc->stop, 'the demo IOC exits on "exit"');
done_testing();
