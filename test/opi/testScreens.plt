#!/usr/bin/env perl
# The operator screens in opi/: each is well-formed XML, a Phoebus display
# of the widget types listed here, opens only displays that exist next to
# it, and names only PVs that the installed templates serve (a record, a
# field of one, or a member of one of their QSRV groups), with the screen's
# macros P and MODULE. A screen of one build is checked against its template;
# a shared one (Quenvar_sis8300_iqfb_*) against both. The pulse loop's
# health records (QuenvarPulse.template) and the operator tools' records
# (QuenvarLlrf.template), loaded with the same P next to a module's
# template, and the board's (Skellan_boardHealth.template) at $(P)BOARD:,
# count as the module's. Every widget with a PV shows its alarm
# on its border, no widget but a plot takes a group PV (a number from a
# group makes QSRV send the whole group), and a build's settings screen
# holds every setting of its template.
use strict;
use warnings;
use lib '@TOP@/test/common';
use QuenvarDb;
use Test::More;

my $top = '@TOP@';
my @builds = qw(struck eicsys);
my %knownWidgets = map { $_ => 1 } qw(label textupdate textentry led combo group action_button xyplot);
# Fields a screen may show besides a record's value.
my %knownFields = map { $_ => 1 } qw(DESC EGU DRVL DRVH LOPR HOPR), map { sprintf 'B%X', $_ } 0 .. 31;
my %macros = (P => 'QNV:SCREEN:', MODULE => 'SCREEN');

# Element tree of an XML text: { name, attrs, children, text }; dies on a
# text that is not well-formed.
sub parse_xml {
    my ($xml) = @_;
    my $root = { name => '#document', children => [], text => '' };
    my @open = ($root);
    pos($xml) = 0;
    $xml =~ /\G<\?xml[^?]*\?>/gc;
    my $name = qr/[A-Za-z_][\w.\-]*/;
    my $text = qr/(?:[^<&]|&(?:amp|lt|gt|quot|apos|#\d+|#x[0-9A-Fa-f]+);)*/;
    while (pos($xml) < length $xml) {
        if ($xml =~ /\G<!--.*?-->/gcs) { next }
        if ($xml =~ /\G<!\[CDATA\[.*?\]\]>/gcs) { next }
        if ($xml =~ /\G<\/($name)\s*>/gc) {
            die "closing </$1> where <$open[-1]{name}> is open\n" if @open < 2 || $open[-1]{name} ne $1;
            pop @open;
            next;
        }
        if ($xml =~ /\G<($name)((?:\s+$name\s*=\s*(?:"[^"<]*"|'[^'<]*'))*)\s*(\/?)>/gc) {
            my ($tag, $attrText, $empty) = ($1, $2, $3);
            my %attrs;
            while ($attrText =~ /($name)\s*=\s*(?:"([^"]*)"|'([^']*)')/g) {
                die "attribute $1 twice in <$tag>\n" if exists $attrs{$1};
                $attrs{$1} = $2 // $3;
            }
            my $element = { name => $tag, attrs => \%attrs, children => [], text => '' };
            die "a second root element <$tag>\n" if @open == 1 && @{$root->{children}};
            push @{$open[-1]{children}}, $element;
            push @open, $element unless $empty;
            next;
        }
        if ($xml =~ /\G($text)/gc && length $1) {
            my $t = $1;
            die "text outside the root element\n" if @open == 1 && $t =~ /\S/;
            $t =~ s/&lt;/</g; $t =~ s/&gt;/>/g; $t =~ s/&quot;/"/g; $t =~ s/&apos;/'/g; $t =~ s/&amp;/&/g;
            $open[-1]{text} .= $t;
            next;
        }
        die "not well-formed at offset " . pos($xml) . ": " . substr($xml, pos($xml), 30) . "\n";
    }
    die "<$open[-1]{name}> is not closed\n" if @open > 1;
    die "no root element\n" unless @{$root->{children}};
    return $root->{children}[0];
}

sub elements {
    my ($element) = @_;
    return ($element, map { elements($_) } @{$element->{children}});
}

# What the PVs of the given builds' templates serve, with the macros.
sub served {
    my (@names) = @_;
    my $health = QuenvarDb::read("$top/db/QuenvarPulse.template", %macros);
    my $board = QuenvarDb::read("$top/db/Skellan_boardHealth.template", P => "$macros{P}BOARD:", BOARD => 'B');
    my $tools = QuenvarDb::read("$top/db/QuenvarLlrf.template", %macros, DAQ_NELM => 512);
    my @dbs = map {
        my $db = QuenvarDb::read("$top/db/Quenvar_sis8300_${_}_iqfb.template", %macros);
        $db->{records}{$_} = $health->{records}{$_} for keys %{$health->{records}};
        $db->{records}{$_} = $board->{records}{$_} for keys %{$board->{records}};
        $db->{records}{$_} = $tools->{records}{$_} for keys %{$tools->{records}};
        $db->{groups}{$_} = $tools->{groups}{$_} for keys %{$tools->{groups}};
        $db;
    } @names;
    return \@dbs;
}

sub served_by {
    my ($db, $pv) = @_;
    if ($pv =~ m{^pva://([^/]+)/(\w+)$}) {
        return exists $db->{groups}{$1} && exists $db->{groups}{$1}{$2};
    }
    my ($record, $field) = $pv =~ /^(?:ca:\/\/)?([^.\s]+)(?:\.(\w+))?$/ or return 0;
    return 0 unless $db->{records}{$record};
    return !defined $field || $field eq 'VAL' || $knownFields{$field};
}

# The faults found in one screen, checked against the given builds.
sub screen_faults {
    my ($xml, $dir, @names) = @_;
    my $display = eval { parse_xml($xml) };
    return ("not well-formed XML: " . ($@ =~ s/\n\z//r)) unless $display;
    return ("root element is <$display->{name}>, not <display>") unless $display->{name} eq 'display';
    my @faults;
    my $dbs = served(@names);
    my $expand = sub {
        my $text = shift;
        $text =~ s#\$[({]\w+=([^)}]*)[)}]#$1#g;    # a macro with its default
        $text =~ s{\$[({](\w+)[)}]}{ exists $macros{$1} ? $macros{$1} : do { push @faults, "unknown macro $1"; '' } }ge;
        return $text;
    };
    for my $e (elements($display)) {
        if ($e->{name} eq 'widget') {
            my $type = $e->{attrs}{type} // '';
            push @faults, "widget type \"$type\" is not one this check knows" unless $knownWidgets{$type};
            my %child = map { $_->{name} => $_->{text} } @{$e->{children}};
            my $pv = $child{pv_name} // '';
            push @faults, "$type $pv: its border does not show the alarm"
                if $pv =~ /\S/ && ($child{border_alarm_sensitive} // 'true') ne 'true';
            push @faults, "$type $pv: a group PV for a number" if $type ne 'xyplot' && $pv =~ m{^\s*pva://};
        }
        if ($e->{name} =~ /^(?:pv_name|x_pv|y_pv|err_pv)$/ && $e->{text} =~ /\S/) {
            my $pv = $expand->($e->{text} =~ s/^\s+|\s+$//gr);
            for my $i (0 .. $#$dbs) {
                push @faults, "PV $pv is not served by the $names[$i] template" unless served_by($dbs->[$i], $pv);
            }
        }
        if ($e->{name} eq 'action' && ($e->{attrs}{type} // '') eq 'open_display') {
            my ($file) = map { $_->{text} } grep { $_->{name} eq 'file' } @{$e->{children}};
            push @faults, "opens " . ($file // 'no file') . ", which is not in $dir"
                unless defined $file && -f "$dir/$file";
        }
    }
    return @faults;
}

sub builds_of {
    my ($file) = @_;
    return $1 if $file =~ /^Quenvar_sis8300_(\w+?)_iqfb_\w+\.bob$/ && grep { $_ eq $1 } @builds;
    return @builds if $file =~ /^Quenvar_sis8300_iqfb_\w+\.bob$/;
    return ();
}

# The check itself, on small screens with one fault each.
my $ok = '<?xml version="1.0" encoding="UTF-8"?><display version="2.0.0"><widget type="textupdate" version="2.0.0">'
       . '<pv_name>$(P)B_PUL_CNT</pv_name></widget></display>';
my @fixtures = (
    [$ok, qr/^$/, 'a screen with one served PV'],
    ['<display><widget type="label"></display>', qr/not well-formed.*closing <\/display>/, 'an unclosed element'],
    ['<display><widget type="label" a="1" a="2"/></display>', qr/attribute a twice/, 'an attribute twice'],
    ['<display>&nbsp;</display>', qr/not well-formed/, 'an unknown entity'],
    [$ok =~ s/textupdate/meter/r, qr/widget type "meter"/, 'an unknown widget type'],
    [$ok =~ s/B_PUL_CNT/B_NO_SUCH/r, qr/PV QNV:SCREEN:B_NO_SUCH is not served by the struck/, 'a PV no record serves'],
    [$ok =~ s/B_PUL_CNT/B_PUL_CNT.NOPE/r, qr/B_PUL_CNT\.NOPE is not served/, 'a field not shown'],
    ['<display><widget type="xyplot"><traces><trace><y_pv>pva://$(P)PULSE/fbkI</y_pv></trace></traces></widget></display>',
     qr/^$/, 'a member of a group in a plot'],
    [$ok =~ s/\$\(P\)B_PUL_CNT/pva:\/\/\$(P)PULSE\/nothing/r, qr/PULSE\/nothing is not served/, 'a member no group has'],
    [$ok =~ s/\$\(P\)B_PUL_CNT/\$(X)B_PUL_CNT/r, qr/unknown macro X/, 'a macro the templates lack'],
    [$ok =~ s/B_PUL_CNT/B_BOARDSNO/r, qr/B_BOARDSNO is not served by the eicsys/, 'a record of one build on a shared screen', 'both'],
    [$ok =~ s/B_PUL_CNT/PL_STATE/r, qr/^$/, "a health record of the module's pulse loop"],
    ['<display><widget type="action_button"><actions><action type="open_display"><file>none.bob</file></action></actions></widget></display>',
     qr/opens none\.bob/, 'a display that does not exist'],
);
for my $f (@fixtures) {
    my ($xml, $expect, $what, $scope) = @$f;
    my $faults = join('; ', screen_faults($xml, "$top/opi", $scope ? @builds : 'struck'));
    like($faults, $expect, "the check on $what: " . ($faults || 'no fault'));
}

# Every setting of a build's template on its settings screen: the output
# records, a table by its own record or its amplitude (TAB_SP_I, TAB_SP_Q
# as TAB_SP_AMP).
sub missing_settings {
    my ($xml, $build) = @_;
    my $db = QuenvarDb::read("$top/db/Quenvar_sis8300_${build}_iqfb.template", %macros);
    my %shown = map { $_ => 1 } $xml =~ /<(?:pv_name|y_pv)>\$\(P\)(\w+)/g;
    return grep {
        my $name = $_ =~ s/^\Q$macros{P}\E//r;
        my $table = $name =~ /^(TAB_SP)_[IQ]$/ ? "$1_AMP" : $name;
        $db->{records}{$_}{type} =~ /^(?:ao|bo|mbbo|longout|aao)$/ && !$shown{$name} && !$shown{$table}
    } sort keys %{$db->{records}};
}

for my $f ([qq{<display><widget type="textupdate"><pv_name>pva://\$(P)PULSE/counter</pv_name></widget></display>},
            qr/textupdate pva:\S+PULSE\/counter: a group PV for a number/, 'a number from a group'],
           [$ok =~ s{</pv_name>}{</pv_name><border_alarm_sensitive>false</border_alarm_sensitive>}r,
            qr/its border does not show the alarm/, 'a widget that hides its alarm']) {
    my ($xml, $expect, $what) = @$f;
    my $faults = join('; ', screen_faults($xml, "$top/opi", 'struck'));
    like($faults, $expect, "the check on $what: " . ($faults || 'no fault'));
}
my @unlisted = missing_settings('<pv_name>$(P)B_GAIN_I</pv_name><y_pv>$(P)TAB_SP_AMP</y_pv>', 'struck');
ok((grep { $_ eq "$macros{P}B_GAIN_Q" } @unlisted) && !(grep { /B_GAIN_I$|TAB_SP_[IQ]$/ } @unlisted),
   'the settings check finds a setting left out, and takes a table by its amplitude');

# The screens.
my @screens = sort glob("$top/opi/*.bob");
ok(@screens, 'opi/ holds screens');
my %covered;
for my $path (@screens) {
    my $file = $path =~ s{.*/}{}r;
    my @names = builds_of($file);
    ok(@names, "$file: named for a build (Quenvar_sis8300_<build>_iqfb_*) or shared (Quenvar_sis8300_iqfb_*)") or next;
    my ($kind) = $file =~ /_([a-z]+)\.bob$/;
    $covered{$_}{$kind // ''} = 1 for @names;
    open(my $fh, '<', $path) or die "cannot read $path: $!\n";
    my $xml = do { local $/; <$fh> };
    my @faults = screen_faults($xml, "$top/opi", @names);
    ok(!@faults, "$file: well-formed, known widgets, every PV served, alarms shown, no group for a number ("
       . join(', ', @names) . ")")
        or diag(join("\n", @faults));
    if (($kind // '') eq 'settings' && @names == 1) {
        my @missing = missing_settings($xml, @names);
        ok(!@missing, "$file: every setting of the $names[0] template") or diag("missing: @missing");
    }
}
# The overview screens are made from one source by tools/make-overview-screens.
for my $b (@builds) {
    my $made = `perl $top/tools/make-overview-screens --print $b`;
    my $path = "$top/opi/Quenvar_sis8300_${b}_iqfb_overview.bob";
    open(my $fh, '<', $path) or die "cannot read $path: $!\n";
    my $held = do { local $/; <$fh> };
    ok($? == 0 && $made eq $held,
       "$b overview: what tools/make-overview-screens makes from opi/Quenvar_sis8300_iqfb_overview.bob.in");
}
# The settings, health and pulse screens are made by tools/make-operator-screens.
for my $file (map({ "Quenvar_sis8300_${_}_iqfb_settings.bob" } @builds), 'Quenvar_sis8300_iqfb_health.bob',
              'Quenvar_sis8300_iqfb_pulse.bob') {
    my $made = `perl $top/tools/make-operator-screens --print $file`;
    open(my $fh, '<', "$top/opi/$file") or die "cannot read $top/opi/$file: $!\n";
    my $held = do { local $/; <$fh> };
    ok($? == 0 && $made eq $held, "$file: what tools/make-operator-screens makes");
}
for my $b (@builds) {
    my @missing = grep { !$covered{$b}{$_} } qw(overview settings health pulse adc);
    ok(!@missing, "$b: overview, settings, health, pulse and ADC screens") or diag("missing: @missing");
}
done_testing();
