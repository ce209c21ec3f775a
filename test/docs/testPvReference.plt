#!/usr/bin/env perl
# The committed PV reference matches the installed templates: regenerate it
# with "tools/pv-reference db/Quenvar_sis8300_struck_iqfb.template
# db/Quenvar_sis8300_eicsys_iqfb.template db/Quenvar_sis8300_iqfb_units.template
# db/Skellan_boardHealth.template db/QuenvarPulse.template db/QuenvarLlrf.template
# > docs/pv-reference.md"
# after a template changes.
use strict;
use warnings;
use Test::More tests => 1;

my $top = '@TOP@';
my @templates = qw(db/Quenvar_sis8300_struck_iqfb.template db/Quenvar_sis8300_eicsys_iqfb.template
                   db/Quenvar_sis8300_iqfb_units.template db/Skellan_boardHealth.template
                   db/QuenvarPulse.template db/QuenvarLlrf.template);
chdir $top or die "cannot enter $top: $!\n";
my $made = qx(perl tools/pv-reference @templates);
open(my $fh, '<', 'docs/pv-reference.md') or die "cannot read docs/pv-reference.md: $!\n";
my $committed = do { local $/; <$fh> };
ok($made eq $committed, 'docs/pv-reference.md is up to date with the templates')
    or diag("regenerate it: tools/pv-reference @templates > docs/pv-reference.md");
