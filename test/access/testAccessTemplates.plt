#!/usr/bin/env perl
# Every record of every template installed in db/ takes its access security
# group from one of the class macros, with the group of db/Quenvar.acf that
# the class names as its default: a record added later without one fails
# here. Records that only read are in the read-only class; settings (an
# output to a data node) are in a writing class and archived. The autosave
# request files restore no RF-on state (output, continuous output and
# feedback enable) and no action (a record that returns to 0 by itself);
# those start at 0 whatever the load macros say.
use strict;
use warnings;
use lib '@TOP@/test/common';
use QuenvarDb;
use Test::More;

my $top = '@TOP@';
my %classes = (ASG_READ => 'QNV_READONLY', ASG_OPER => 'QNV_OPERATOR', ASG_EXPERT => 'QNV_EXPERT');
my %inputTypes = map { $_ => 1 } qw(ai bi longin int64in mbbi mbbiDirect waveform aai lsi stringin);
my @rfOn = qw(B_ENA_OUT B_ENA_COUT B_ENA_FB);
my @actions = qw(B_RESET B_SET_SPI);

open(my $acf, '<', "$top/db/Quenvar.acf") or die "no db/Quenvar.acf: $!\n";
my %groups = map { /^\s*ASG\((\w+)\)/ ? ($1 => 1) : () } <$acf>;
close $acf;
ok((grep { $groups{$_} } values %classes) == 3, 'db/Quenvar.acf defines the groups of the three classes')
    or diag('groups: ' . join(' ', sort keys %groups));

my @templates = glob("$top/db/*.template");
ok(@templates >= 4, scalar(@templates) . ' installed templates');
my %byName;
for my $path (@templates) {
    my $db = QuenvarDb::readAsWritten($path);
    my (@bad, %count);
    for my $name (@{$db->{order}}) {
        my $r = $db->{records}{$name};
        my $asg = $r->{fields}{ASG} // '';
        my ($macro, $group) = $asg =~ /^\$\((\w+)=(\w+)\)$/;
        my $why = !defined $macro ? "ASG \"$asg\" is not a class macro with a default"
                : !$classes{$macro} ? "unknown class macro $macro"
                : $classes{$macro} ne $group ? "$macro defaults to $group, not $classes{$macro}"
                : $inputTypes{$r->{type}} && $macro ne 'ASG_READ' ? "a $r->{type} written by $macro"
                : ($r->{fields}{OUT} // '') =~ /^@/ && $macro eq 'ASG_READ' ? 'a setting nobody writes'
                : ($r->{fields}{OUT} // '') =~ /^@/ && !$r->{info}{archive} ? 'a setting not archived'
                : undef;
        push @bad, "$name: $why" if $why;
        $count{$macro // 'none'}++;
        (my $node = $name) =~ s/^\$\(P\)//;
        $byName{$node} = $r;
    }
    my $file = (split m{/}, $path)[-1];
    ok(!@bad, "$file: every record's ASG from its class ("
              . join(', ', map { "$_ $count{$_}" } sort keys %count) . ')')
        or diag(join("\n", @bad));
}

# RF-on states and actions: never restored, off at every start.
for my $node (@rfOn, @actions) {
    my $r = $byName{$node};
    ok($r && ($r->{fields}{VAL} // '') eq '0' && !$r->{info}{autosaveFields_pass0},
       "$node starts at 0 (no load macro) and carries no autosave tag");
}
for my $node (@actions) {
    my $high = $byName{$node} ? $byName{$node}{fields}{HIGH} // 0 : 0;
    ok($high > 0, "$node returns to 0 by itself (HIGH $high s)");
}

my @requests = glob("$top/db/*_settings.req");
ok(@requests >= 2, scalar(@requests) . ' request files');
for my $path (@requests) {
    open(my $fh, '<', $path) or die "cannot read $path: $!\n";
    my @pvs = grep { !/^#/ && /\S/ } map { chomp; $_ } <$fh>;
    close $fh;
    my @restored;
    for my $pv (@pvs) {
        my ($node) = $pv =~ /^\$\(P\)(\w+)\./;
        my $r = $byName{$node // ''};
        push @restored, "$pv (no such record)" unless $r;
        push @restored, "$pv (an RF-on state)" if grep { $_ eq ($node // '') } @rfOn;
        push @restored, "$pv (an action)" if $r && ($r->{fields}{HIGH} // 0) > 0;
    }
    my $file = (split m{/}, $path)[-1];
    # A module's template has more than 40 settings, the operator tools' 20.
    my $least = $file =~ /^Quenvar_sis8300_/ ? 40 : 10;
    ok(@pvs > $least && !@restored, "$file restores " . scalar(@pvs) . ' settings, no RF-on state or action')
        or diag(join("\n", @restored));
}

done_testing();
