#!/usr/bin/env perl
# The version: QUENVAR_VERSION of the installed header is what the demo IOC
# prints at start-up and in "dbior drvQuenvar", and the newest entry of
# CHANGELOG.md.
use strict;
use warnings;
use lib '@TOP@/test/ioc';
use QuenvarIoc;
use Test::More;

my $top  = '@TOP@';
my $arch = '@ARCH@';
my $exe  = "$top/bin/$arch/quenvarDemo";

plan skip_all => "demo IOC not built ($exe)" unless -x $exe;

sub slurp {
    my ($path) = @_;
    open(my $fh, '<', $path) or die "cannot read $path: $!\n";
    return do { local $/; <$fh> };
}

my $header = slurp("$top/include/Quenvar_version.h");
my ($version) = $header =~ /#define QUENVAR_VERSION "([^"]+)"/;
my @parts = map { $header =~ /#define QUENVAR_VERSION_$_ (\d+)/ ? $1 : 'none' } qw(MAJOR MINOR PATCH);
like($version // '', qr/^\d+\.\d+\.\d+$/, 'the installed header names a version (' . ($version // 'none') . ')');
is(join('.', @parts), $version, 'major, minor and patch make that version');
my ($newest) = slurp("$top/CHANGELOG.md") =~ /^## (\S+)/m;
is($newest, $version, 'the newest entry of CHANGELOG.md is that version');

my $log = "$top/test/ioc/O.$arch/versionIoc.log";
my $ioc = QuenvarIoc->start(exe => $exe, dir => "$top/iocs/iocBoot/iocQuenvarDemo", log => $log,
                            top => $top, base => '@EPICS_BASE@', arch => $arch);
ok(eventually(30, sub { defined $ioc->caget('QNV:DEMO:STRUCK:B_PUL_CNT') }), 'the IOC runs');
ok(eventually(10, sub { slurp($log) =~ /^Quenvar \Q$version\E$/m }), "the start-up lines name Quenvar $version")
    or diag(slurp($log));
$ioc->shell('dbior drvQuenvar 1');
my $report = eventually(10, sub { slurp($log) =~ /^(Quenvar \Q$version\E\n\s+firmware builds: .*)$/m ? $1 : undef });
like($report // '', qr/SIS8300:STRUCK:IQFB.*SIS8300:EICSYS:IQFB|SIS8300:EICSYS:IQFB.*SIS8300:STRUCK:IQFB/,
     'dbior drvQuenvar 1 gives the version and both firmware builds') or diag(slurp($log));
ok($ioc->stop, 'the IOC exits');
done_testing();
