#!/usr/bin/env perl
# Start-up scripts run with "on error break" stop at the first QNV_ command
# that fails, and the failure names its cause. Each case runs the demo IOC
# binary on a short script of its own (no iocInit, so nothing is served).
use strict;
use warnings;
use lib '@TOP@/test/ioc';
use QuenvarIoc;
use Test::More;

my $top  = '@TOP@';
my $arch = '@ARCH@';
my $exe  = "$top/bin/$arch/quenvarDemo";

plan skip_all => "demo IOC not built ($exe)" unless -x $exe;
QuenvarIoc::loopback_environment();

my @cases = (
    ['QNV_createModule M2 SIS8300:STRUCK:IQFX',
     qr/QNV_API_createModule: Failed to init the module of M2\nQNV_API_createModule: module M2: unknown firmware type "SIS8300:STRUCK:IQFX"/],
    ['QNV_createModule M1 SIS8300:STRUCK:IQFB',
     qr/QNV_API_createModule: a module named M1 exists already/],
    ['QNV_setupModule M1 SKL_NAME NOBOARD',
     qr/QNV_API_setupModule: Failed to set board name\nQNV_API_setupModule: module M1: the board-access library has no board module named NOBOARD; it stays bound to board module B1/],
    ['QNV_setupModule M1 SKL_NAME B_EICSYS',
     qr/module M1: board module B_EICSYS runs firmware SIS8300:EICSYS:IQFB, not the module's SIS8300:STRUCK:IQFB/],
    ['QNV_setupModule M1 SKL_name B1', qr/QNV_API_setupModule: Invalid command/],
    ['QNV_deleteModule NOMODULE', qr/QNV_API_deleteModule: Failed to find the module of NOMODULE/],
);

# Runs the script with one command after "on error break"; returns the output.
sub run_with {
    my ($command) = @_;
    my $script = "startupErrors.cmd";
    open(my $fh, '>', $script) or die "cannot write $script: $!\n";
    print $fh <<"END";
dbLoadDatabase "$top/dbd/quenvarDemo.dbd"
quenvarDemo_registerRecordDeviceDriver pdbbase
SKL_createSimModule B1 SIS8300:STRUCK:IQFB
SKL_createSimModule B_EICSYS SIS8300:EICSYS:IQFB
QNV_createModule M1 SIS8300:STRUCK:IQFB
QNV_setupModule M1 SKL_NAME B1
on error break
$command
echo "SCRIPT WENT ON"
END
    close $fh;
    my $out = qx("$exe" $script </dev/null 2>&1);
    return $out;
}

my $control = run_with('QNV_setupModule M1 SKL_NAME B1');
like($control, qr/^SCRIPT WENT ON$/m, 'a command that succeeds lets the script go on');

for my $case (@cases) {
    my ($command, $cause) = @$case;
    my $out = run_with($command);
    unlike($out, qr/^SCRIPT WENT ON$/m, "the script stops at: $command");
    like($out, $cause, "  and names the cause");
}

done_testing();
