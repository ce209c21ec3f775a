#!/usr/bin/env perl
# A fresh demo IOC: once the first pulses have gone through, no record is
# undefined (UDF), and the start values of the templates are in the
# records the demo's own settings leave alone.
use strict;
use warnings;
use lib '@TOP@/test/ioc';
use QuenvarIoc;
use Test::More;

my $top  = '@TOP@';
my $arch = '@ARCH@';
my $exe  = "$top/bin/$arch/quenvarDemo";

plan skip_all => "demo IOC not built ($exe)" unless -x $exe;

my $list = "$top/test/ioc/O.$arch/freshIocRecords.txt";
unlink $list;
my $ioc = QuenvarIoc->start(exe => $exe, dir => "$top/iocs/iocBoot/iocQuenvarDemo",
                            log => "$top/test/ioc/O.$arch/freshIoc.log",
                            top => $top, base => '@EPICS_BASE@', arch => $arch);
ok(eventually(30, sub { defined $ioc->caget('QNV:DEMO:STRUCK:B_PUL_CNT') }), 'the IOC serves its records');
$ioc->shell("dbl > $list");
ok(eventually(10, sub { -s $list }), 'the IOC lists its records');
open(my $fh, '<', $list) or die "cannot read $list: $!\n";
my @records = grep { /\S/ } map { chomp; $_ } <$fh>;
close $fh;
ok(@records > 200, scalar(@records) . ' records');

# Waveforms served at each pulse need the first pulses of the data path.
my @undefined;
eventually(20, sub {
    my $out = $ioc->caget(map { "$_.STAT" } @records) // '';
    my @stat = split /\n/, $out;
    @undefined = grep { ($stat[$_] // 'none') =~ /UDF|none/ } 0 .. $#records;
    return !@undefined;
});
ok(!@undefined, 'no record is UDF') or diag('UDF: ' . join(' ', map { $records[$_] } @undefined));

for my $p ('QNV:DEMO:STRUCK:', 'QNV:DEMO:EICSYS:') {
    # The templates' start values that the demo's own RF loop settings
    # (feedback and output on, demoLoop.substitutions) leave as they are.
    my %start = (B_ENA_TRACK => 'Off', B_RESET => 'Off', B_FBK_ROT_ANGLE => '0',
                 B_IQCORR_A12 => '0', B_IQCORR_A21 => '0', B_FREQ => '125', B_INT_TRIG_PERIOD => '100');
    for my $name (sort keys %start) {
        is($ioc->caget("$p$name"), $start{$name}, "$p$name starts at $start{$name}");
    }
}

ok($ioc->stop, 'the IOC exits');
done_testing();
