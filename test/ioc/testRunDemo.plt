#!/usr/bin/env perl
# tools/run-demo as a newcomer runs it (without its build step: the tree is
# built): the export line it prints is all a client shell needs, the ports
# and base's own client tools on the PATH.
use strict;
use warnings;
use lib '@TOP@/test/ioc';
use QuenvarIoc;
use IO::Select;
use IPC::Open3;
use POSIX qw(:sys_wait_h);
use Test::More;

my $top  = '@TOP@';
my $arch = '@ARCH@';
my $base = '@EPICS_BASE@';

my $host = `perl $base/lib/perl/EpicsHostArch.pl`;
chomp $host;
plan skip_all => "run-demo runs the host's demo ($host), not $arch" unless $arch eq $host;
plan skip_all => "demo IOC not built ($top/bin/$arch/quenvarDemo)" unless -x "$top/bin/$arch/quenvarDemo";

# A shell without base's tools on its PATH, as a newcomer's is.
$ENV{PATH} = join ':', grep { !m{^\Q$base\E/bin} } split /:/, $ENV{PATH};
delete @ENV{grep { /^EPICS_(CA|PVA)S?_/ } keys %ENV};

my $pid = open3(my $in, my $out, undef, "$top/tools/run-demo", '--no-build');
my $select = IO::Select->new($out);
my ($export, $output) = (undef, '');
my $deadline = time + 60;
while (!defined $export && time < $deadline) {
    next unless $select->can_read(0.5);
    my $line = <$out> // last;
    $output .= $line;
    $export = $1 if $line =~ /^\s*(export .*)$/;
}
ok(defined $export, 'run-demo prints an export line') or diag($output);
$export //= 'true';
like($export, qr{PATH=\Q$base\E/bin/\Q$arch\E:\$PATH}, "the export line puts $base/bin/$arch first on the PATH");

# The line pasted into a client shell: base's clients found, the demo answers.
sub in_client_shell {
    my ($command) = @_;
    my $result = qx(bash -c '$export; $command' 2>&1);
    chomp $result;
    return $? == 0 ? $result : undef;
}
is(in_client_shell('command -v caget'), "$base/bin/$arch/caget", 'caget is base\'s own');
my $counter = eventually(30, sub { in_client_shell('caget -w 2 -t QNV:DEMO:STRUCK:B_PUL_CNT') });
like($counter // '', qr/^\d+$/, 'caget QNV:DEMO:STRUCK:B_PUL_CNT answers in that shell (' . ($counter // 'none') . ')');
SKIP: {
    my $why = pva_unavailable($base, $arch);
    skip $why, 1 if $why;
    like(eventually(10, sub { in_client_shell('pvget -w 5 QNV:DEMO:EICSYS:B_PUL_CNT') }) // '',
         qr/QNV:DEMO:EICSYS:B_PUL_CNT\s+.*\d/, 'pvget answers in that shell');
}

print $in "exit\n";
close $in;
my $left = 0;
for (1 .. 100) {
    if (waitpid($pid, WNOHANG) == $pid) { $left = 1; last }
    select(undef, undef, undef, 0.1);
}
kill 'KILL', $pid unless $left;
ok($left, 'the demo exits on "exit"');
done_testing();
