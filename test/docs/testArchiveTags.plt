#!/usr/bin/env perl
# Health records are archived: every record of the pulse loop's and the
# board's health templates, and every readback of the module's template
# that is read from the board (input records but the per-pulse waveforms),
# carries an info(archive, ...) tag.
use strict;
use warnings;
use lib '@TOP@/test/common';
use QuenvarDb;
use Test::More;

my $top = '@TOP@';
for my $template (qw(QuenvarPulse Skellan_boardHealth)) {
    my $db = QuenvarDb::readAsWritten("$top/db/$template.template");
    my @untagged = grep { !defined $db->{records}{$_}{info}{archive} } @{$db->{order}};
    ok(!@untagged, "$template.template: every record has an archive tag") or diag("untagged: @untagged");
}
my %input = map { $_ => 1 } qw(ai longin bi mbbi lsi stringin);
for my $build (qw(struck eicsys)) {
    my $db = QuenvarDb::readAsWritten("$top/db/Quenvar_sis8300_${build}_iqfb.template");
    my @untagged = grep {
        my $r = $db->{records}{$_};
        $input{$r->{type}} && ($r->{fields}{DTYP} // '') eq 'Nodara' && !defined $r->{info}{archive}
    } @{$db->{order}};
    ok(!@untagged, "$build: every readback of the board has an archive tag") or diag("untagged: @untagged");
}
done_testing();
