#!/usr/bin/env perl
# The README's "Adding it to an IOC", done as a new user would: a fresh IOC
# application from base's makeBaseApp.pl ioc template, with exactly the
# lines the README gives (read from README.md), built and started on a
# simulated board; pulses must arrive over Channel Access and PV Access
# (loopback), and its access security must hold.
use strict;
use warnings;
use lib '@TOP@/test/ioc';
use QuenvarIoc;
use Cwd ();
use File::Path qw(make_path remove_tree);
use Test::More;

my $top  = '@TOP@';
my $arch = '@ARCH@';
my $base = '@EPICS_BASE@';

# The three code blocks of the section, in order: RELEASE, src/Makefile, st.cmd.
sub readme_blocks {
    open(my $fh, '<', "$top/README.md") or die "no README.md: $!\n";
    my ($in, @blocks, $current) = (0);
    while (my $line = <$fh>) {
        if ($line =~ /^## /) {
            $in = $line =~ /^## Adding it to an IOC/;
            next;
        }
        next unless $in;
        if ($line =~ /^    (.*)$/) {
            push @blocks, ($current = []) unless $current;
            push @$current, $1;
        } elsif ($line !~ /^\s*$/) {
            undef $current;
        }
    }
    return @blocks;
}

sub edit_file {
    my ($path, $edit) = @_;
    open(my $in, '<', $path) or die "cannot read $path: $!\n";
    my $text = do { local $/; <$in> };
    close $in;
    $text = $edit->($text);
    open(my $out, '>', $path) or die "cannot write $path: $!\n";
    print $out $text;
    close $out;
}

my @blocks = readme_blocks();
is(scalar @blocks, 4, 'the README section gives four blocks: makeBaseApp.pl, RELEASE, src/Makefile, st.cmd')
    or BAIL_OUT('README section not as expected');
my ($steps, $release, $makefile, $stcmd) = @blocks;

# The makeBaseApp.pl steps as the README gives them, in a shell without
# USER, with base's tools on the PATH, for this architecture.
my $work = "$top/test/ioc/O.$arch/recipe";
remove_tree($work);
my $cwd = Cwd::getcwd();
chdir "$top/test/ioc/O.$arch" or die "cannot enter $top/test/ioc/O.$arch: $!\n";
my $script = join("\n", 'set -e', map { s/linux-x86_64/$arch/gr } @$steps) . "\n";
$script =~ s/^mkdir myioc && cd myioc$/mkdir recipe \&\& cd recipe/m or die "no mkdir line\n";
{
    local $ENV{PATH} = "$base/bin/$arch:$ENV{PATH}";
    local $ENV{USER};
    delete $ENV{USER};
    ok(system('bash', '-c', $script) == 0 && -d "$work/myiocApp/src" && -f "$work/iocBoot/myioc/st.cmd",
       "the README's makeBaseApp.pl steps made the application myioc and its iocBoot");
}
chdir $work or die "cannot enter $work: $!\n";

edit_file("$work/configure/RELEASE", sub {
    my $text = shift;
    return $text . join('', map { (my $l = $_) =~ s{/path/to/quenvar}{$top}; "$l\n" } @$release);
});
edit_file("$work/myiocApp/src/Makefile", sub {
    my $text = shift;
    my $lines = join('', map { "$_\n" } @$makefile);
    $text =~ s/^(myioc_LIBS \+= \$\(EPICS_BASE_IOC_LIBS\))/$lines$1/m or die "no LIBS line\n";
    return $text;
});
edit_file("$work/iocBoot/myioc/st.cmd", sub {
    my $text = shift;
    my $lines = join('', map { "$_\n" } @$stcmd);
    $text =~ s/^iocInit(\(\))?\s*\n/$lines/m or die "no iocInit line\n";
    return $text;
});

# A fresh build, as from a user's shell: nothing of the make running this test.
delete @ENV{qw(MAKEFLAGS MFLAGS MAKELEVEL MAKEOVERRIDES TOP T_A)};
my $jobs = $ENV{QUENVAR_JOBS} // 4;
$jobs = 4 if $jobs > 4;
# Built for the host only where this top is (QUENVAR_32BIT=NO, as tools/test
# --no-32bit and the sanitizer modes set it), linked with the sanitizer's
# runtime where its libraries are instrumented (QUENVAR_SANITIZE_FLAGS).
my $vars = ($ENV{QUENVAR_32BIT} // '') eq 'NO' ? ' CROSS_COMPILER_TARGET_ARCHS=' : '';
$vars .= " 'USR_LDFLAGS=$ENV{QUENVAR_SANITIZE_FLAGS}'" if $ENV{QUENVAR_SANITIZE_FLAGS};
my $built = system("make -j$jobs$vars >build.log 2>&1") == 0;
ok($built, 'the application builds (log in recipe/build.log)');
chdir $cwd;
BAIL_OUT('the recipe IOC did not build') unless $built;

my $ioc = QuenvarIoc->start(exe => "$work/bin/$arch/myioc", dir => "$work/iocBoot/myioc",
                            log => "$work/ioc.log", top => $top, base => $base, arch => $arch);
sub caget { $ioc->caget(@_) }

ok(eventually(30, sub { defined caget('LLRF1:B_PUL_CNT') }), 'the IOC serves LLRF1:B_PUL_CNT');
my $first = caget('LLRF1:B_PUL_CNT') // -1;
ok(eventually(10, sub { (caget('LLRF1:B_PUL_CNT') // -1) > $first + 2 }),
   "B_PUL_CNT advances with the pulses (from $first)");
is(eventually(10, sub { my $s = caget('LLRF1:PL_STATE'); defined $s && $s eq 'Running' ? $s : undef }),
   'Running', 'PL_STATE shows Running');
is(caget('LLRF1:PL_STATE.SEVR'), 'NO_ALARM', 'and is not in alarm');
ok((caget('LLRF1:PL_PULSES') // 0) > 2, 'PL_PULSES counts the pulses taken');
is(caget('LLRF1:WF_ADC0.NORD'), '4096', 'WF_ADC0 holds the 4096 points of a pulse');
my $wf = caget('-#', 16, 'LLRF1:WF_ADC0') // '';
my (undef, @samples) = split ' ', $wf;
ok((grep { $_ != 0 } @samples), "WF_ADC0 carries samples ($wf)");
# Read once a second: the first read can precede the firmware's first
# measured period (seen under the thread sanitizer).
my $period = 'none';
eventually(10, sub { $period = caget('LLRF1:B_MEA_TRIG_PERIOD') // 'none'; $period =~ /^[\d.]+$/ && $period > 0 });
ok($period =~ /^[\d.]+$/ && $period > 0, "B_MEA_TRIG_PERIOD is a period ($period ms)");

# The operator tools of the recipe work on every pulse.
my $figures = caget('LLRF1:FT_PULSES') // 0;
ok(eventually(10, sub { (caget('LLRF1:FT_PULSES') // 0) > $figures + 2 }),
   "the operator tools work on the pulses (FT_PULSES from $figures)");
is(caget('LLRF1:ILK_STATE'), 'OK', 'their interlock shows OK');

# The recipe's access security names other users than the one running
# this test: it reads, and writes no setting.
ok(!$ioc->caput('LLRF1:B_ENA_OUT', 1), 'access security holds: a user of no group does not write B_ENA_OUT');
is(caget('LLRF1:B_ENA_OUT'), 'Off', 'which stays Off');

# PV Access through QSRV, which the recipe links when the base has it.
SKIP: {
    my $why = pva_unavailable($base, $arch);
    skip $why, 2 if $why;
    like($ioc->pvget('LLRF1:B_PUL_CNT') // '', qr/\s[1-9]\d*\s*$/, 'pvget LLRF1:B_PUL_CNT over PV Access');
    like($ioc->pvget('-M', 'json', 'LLRF1:PULSE') // '', qr/counter:\{value:[1-9]/,
         'pvget LLRF1:PULSE gives the group of the pulse');
}

ok($ioc->stop, 'the IOC exits on "exit"');
done_testing();
